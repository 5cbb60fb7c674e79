# Checks the documentation site that tools/site.R built into docs/, in two
# passes, and fails naming each page and what is wrong with it.
#
# 1. The HTML of every page, read with xml2, no browser needed:
#    - a link within the site leads to a file of the site and, with an
#      anchor (#id), to an element of that page with that id;
#    - every image, script, stylesheet and search index that a page names
#      is a file of the site, and none comes from another host, so that the
#      site works without network access.
#    Links to other hosts are counted, not followed.
# 2. Every page opened in headless Chromium, driven by chromote, for what
#    only a page whose scripts run shows:
#    - no JavaScript error, no file of the site that fails to load, and no
#      request to another host (Chromium is kept off the network: every
#      host name but the local server's fails to resolve, so the check is
#      the same with network access or without);
#    - Bootstrap's styles applied, and text in the main content;
#    - every image loaded;
#    - the table of contents ("On this page"), which a script writes,
#      listing every section of the page;
#    and, on the home page, the search finding a function.
#    The pages are served from a local HTTP server (httpuv), as a web
#    server would serve them.
#
# CHROMIUM names the browser (default: the one that chromote finds).
#
# Usage: Rscript tools/site-check.R
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
site <- normalizePath("docs", mustWork = FALSE)
timeout <- 60

fail <- function(...) {
  cat("site-check: ", ..., "\n", sep = "", file = stderr())
  quit(status = 1L)
}
if (!file.exists(file.path(site, "index.html"))) {
  fail("no site in docs/: run `make site` first")
}
pages <- sort(list.files(site, "\\.html$", recursive = TRUE))
problems <- list()
report <- function(page, ...) {
  problems[[page]] <<- c(problems[[page]], sprintf(...))
}

# --- 1. the HTML ------------------------------------------------------------
has_scheme <- function(url) grepl("^[A-Za-z][A-Za-z0-9+.-]*:", url)

# The site's file that `url`, named on `page`, leads to: a path relative to
# the site ("" for none), or NA when it leads outside the site.
site_path <- function(page, url) {
  path <- utils::URLdecode(sub("[?#].*$", "", url))
  if (!nzchar(path)) {
    return(page)
  }
  parts <- if (startsWith(path, "/")) {
    strsplit(path, "/", fixed = TRUE)[[1L]]
  } else {
    c(strsplit(dirname(page), "/", fixed = TRUE)[[1L]],
      strsplit(path, "/", fixed = TRUE)[[1L]])
  }
  kept <- character()
  for (part in parts[nzchar(parts) & parts != "."]) {
    if (part != "..") {
      kept <- c(kept, part)
    } else if (length(kept) > 0L) {
      kept <- kept[-length(kept)]
    } else {
      return(NA_character_)
    }
  }
  file <- paste(kept, collapse = "/")
  if (endsWith(path, "/") || dir.exists(file.path(site, file))) {
    file <- if (nzchar(file)) paste0(file, "/index.html") else "index.html"
  }
  if (file.exists(file.path(site, file))) file else ""
}

read_page <- local({
  read <- list()
  function(page) {
    if (is.null(read[[page]])) {
      read[[page]] <<- xml2::read_html(file.path(site, page))
    }
    read[[page]]
  }
})
page_ids <- function(page) {
  doc <- read_page(page)
  c(xml2::xml_attr(xml2::xml_find_all(doc, "//*[@id]"), "id"),
    xml2::xml_attr(xml2::xml_find_all(doc, "//a[@name]"), "name"))
}
# The values of attribute `attribute` of the elements named `element`.
attributes_of <- function(doc, element, attribute) {
  xml2::xml_attr(xml2::xml_find_all(doc, sprintf("//%s[@%s]", element,
                                                 attribute)), attribute)
}

# What a page loads to show itself, element and attribute: images, scripts,
# stylesheets and the like, and the search index.
loaded <- c(img = "src", script = "src", link = "href", source = "src",
            iframe = "src", video = "src", audio = "src",
            "*" = "data-search-index")
counts <- c(links = 0, within = 0, elsewhere = 0, loaded = 0)
for (page in pages) {
  doc <- read_page(page)
  for (element in names(loaded)) {
    for (url in unique(attributes_of(doc, element, loaded[[element]]))) {
      counts[["loaded"]] <- counts[["loaded"]] + 1
      if (startsWith(url, "data:")) next
      if (has_scheme(url) || startsWith(url, "//")) {
        report(page, "loads %s from another host", url)
      } else if (!isTRUE(nzchar(site_path(page, url)))) {
        report(page, "loads %s, which the site lacks", url)
      }
    }
  }
  for (href in unique(attributes_of(doc, "a", "href"))) {
    counts[["links"]] <- counts[["links"]] + 1
    if (startsWith(href, "//") || grepl("^(https?|ftp):", href)) {
      counts[["elsewhere"]] <- counts[["elsewhere"]] + 1
      next
    }
    if (has_scheme(href)) {
      if (!startsWith(href, "mailto:")) {
        report(page, "link outside the site and the web: %s", href)
      }
      next
    }
    counts[["within"]] <- counts[["within"]] + 1
    target <- site_path(page, href)
    if (is.na(target)) {
      report(page, "broken link: %s (leads outside the site)", href)
      next
    }
    if (!nzchar(target)) {
      report(page, "broken link: %s (the site lacks it)", href)
      next
    }
    anchor <- utils::URLdecode(sub("^[^#]*#?", "", href))
    if (nzchar(anchor) && anchor != "top" && !anchor %in% page_ids(target)) {
      report(page, "broken link: %s (%s has no element with id \"%s\")",
             href, target, anchor)
    }
  }
}
cat(sprintf(paste("site-check: %d pages read: %d links (%d within the site,",
                  "checked; %d to other hosts, not followed), %d files",
                  "loaded\n"),
            length(pages), counts[["links"]], counts[["within"]],
            counts[["elsewhere"]], counts[["loaded"]]))

# --- 2. the pages in a browser ----------------------------------------------
port <- httpuv::randomPort(host = "127.0.0.1")
server <- httpuv::startServer("127.0.0.1", port,
                              list(staticPaths = list("/" = site)))
origin <- sprintf("http://127.0.0.1:%d", port)

chromium <- Sys.getenv("CHROMIUM")
if (!nzchar(chromium)) chromium <- chromote::find_chrome()
if (is.null(chromium) || !nzchar(chromium)) {
  fail("no Chromium found (set CHROMIUM)")
}
chrome <- chromote::Chrome$new(path = chromium, args = c(
  chromote::default_chrome_args(),
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"
))
session <- chromote::ChromoteSession$new(
  parent = chromote::Chromote$new(browser = chrome), width = 1280,
  height = 1000
)

# What happens while a page loads, recorded as it happens.
seen <- new.env()
clear_seen <- function() {
  seen$urls <- list()
  seen$failed <- character()
  seen$errors <- character()
}
clear_seen()
invisible(session$Network$enable())
invisible(session$Runtime$enable())
session$Network$requestWillBeSent(callback_ = function(m) {
  seen$urls[[m$requestId]] <- m$request$url
})
session$Network$loadingFailed(callback_ = function(m) {
  seen$failed <- c(seen$failed, seen$urls[[m$requestId]])
})
session$Network$responseReceived(callback_ = function(m) {
  if (m$response$status >= 400) seen$failed <- c(seen$failed, m$response$url)
})
session$Runtime$exceptionThrown(callback_ = function(m) {
  details <- m$exceptionDetails
  what <- details$exception$description
  seen$errors <- c(seen$errors, if (is.null(what)) details$text else what)
})

# Waits `seconds` in the page, while the browser's events are handled.
pause <- function(seconds) {
  invisible(session$Runtime$evaluate(
    sprintf("new Promise(function (r) { setTimeout(r, %d); })",
            as.integer(seconds * 1000)),
    awaitPromise = TRUE, timeout_ = timeout
  ))
}
evaluate <- function(js) {
  session$Runtime$evaluate(js, returnByValue = TRUE,
                           timeout_ = timeout)$result$value
}

# What only the rendered page shows. The table of contents must link to
# every heading of the level that pkgdown's script (bootstrap-toc) lists:
# of the headings h2 to h6 of the main content, the first level that has
# more than one (none, and the table stays empty).
state_js <- "(function () {
  var style = function (selector, property) {
    var el = document.querySelector(selector);
    return el ? getComputedStyle(el)[property] : 'none';
  };
  var main = document.querySelector('main');
  var toc = document.querySelector('nav#toc');
  var listed = toc ? Array.from(toc.querySelectorAll('a[href^=\"#\"]'))
    .map(function (a) { return a.getAttribute('href').slice(1); }) : [];
  var headings = Array.from(document.querySelectorAll(
    'main h2, main h3, main h4, main h5, main h6'
  )).filter(function (h) { return !h.hasAttribute('data-toc-skip'); });
  var at = function (level) {
    return headings.filter(function (h) { return h.tagName === level; });
  };
  var sections = [];
  for (var level = 2; level <= 6; level++) {
    if (at('H' + level).length > 1) {
      sections = at('H' + level).map(function (h) { return h.id; });
      break;
    }
  }
  return {
    title: document.title,
    navbar: style('nav.navbar', 'display'),
    margin: style('body', 'marginTop'),
    text: main ? main.innerText.trim().length : 0,
    images: Array.from(document.images).filter(function (i) {
      return !i.complete || i.naturalWidth === 0;
    }).map(function (i) { return i.getAttribute('src'); }),
    toc: toc !== null,
    unlisted: sections.filter(function (id) {
      return listed.indexOf(id) < 0;
    }),
    listed: listed.length
  };
})()"

check_page <- function(page) {
  clear_seen()
  loaded <- session$Page$loadEventFired(wait_ = FALSE, timeout_ = timeout)
  session$Page$navigate(paste0(origin, "/", page), wait_ = FALSE)
  session$wait_for(loaded)
  # Scripts that run after the load (the table of contents) and what they
  # ask for.
  pause(0.3)
  state <- evaluate(state_js)
  urls <- unique(unlist(seen$urls))
  for (url in urls[!startsWith(urls, origin) & !grepl("^(data|blob):", urls)]) {
    report(page, "asks another host for %s", url)
  }
  # Chromium asks for a favicon, which the site need not have.
  failed <- setdiff(seen$failed, paste0(origin, "/favicon.ico"))
  for (url in unique(failed[startsWith(failed, origin)])) {
    report(page, "%s did not load", sub(origin, "", url, fixed = TRUE))
  }
  # The first line of each: the message, without the stack.
  for (error in unique(sub("\n.*", "", seen$errors))) {
    report(page, "JavaScript error: %s", error)
  }
  if (state$navbar != "flex" || state$margin != "0px") {
    report(page, paste("Bootstrap's styles are not applied (the navigation",
                       "bar's display is %s, not flex; the body's margin",
                       "%s, not 0px)"), state$navbar, state$margin)
  }
  if (state$text < 20L) {
    report(page, "the main content is empty (%d characters of text)",
           state$text)
  }
  for (src in unlist(state$images)) report(page, "image not loaded: %s", src)
  # pkgdown's template gives every article and help topic a table of
  # contents; the home page has its sidebar instead.
  if (!state$toc && grepl("^(articles|reference)/", page) &&
        basename(page) != "index.html") {
    report(page, "has no table of contents (nav#toc)")
  }
  if (state$toc && length(state$unlisted) > 0L) {
    report(page, paste("the table of contents lists %d links and not the",
                       "section%s %s"), state$listed,
           if (length(state$unlisted) > 1L) "s" else "",
           paste0("#", unlist(state$unlisted), collapse = ", "))
  }
  state
}

# Polls `js` until it gives a value that is not empty, for at most 10 s.
poll <- function(js) {
  deadline <- Sys.time() + 10
  repeat {
    value <- evaluate(js)
    if (length(value) > 0L && !identical(value, FALSE) ||
          Sys.time() > deadline) {
      return(value)
    }
    pause(0.2)
  }
}

# The search box of the home page finds a function by its name. Focusing
# it loads the search index (the box is "loading" meanwhile); typing then
# lists what matches.
check_search <- function() {
  evaluate("document.querySelector('#search-input').focus()")
  poll("!document.querySelector('#search-input').classList
    .contains('loading')")
  session$Input$insertText(text = "replicate_streams")
  found <- poll("Array.from(document.querySelectorAll('.aa-suggestion'))
    .map(function (s) { return s.innerText; })")
  if (!any(grepl("replicate_streams", unlist(found), fixed = TRUE))) {
    report("index.html", paste("the search finds nothing for",
                               "\"replicate_streams\""))
  }
}

with_tables <- 0L
for (page in pages) {
  state <- check_page(page)
  with_tables <- with_tables + (state$toc && state$listed > 0L)
  if (page == "index.html") check_search()
}
invisible(session$close())
invisible(chrome$close())
httpuv::stopServer(server)
cat(sprintf(paste("site-check: %d pages opened in Chromium, %d with a table",
                  "of contents\n"), length(pages), with_tables))

if (length(problems) > 0L) {
  for (page in names(problems)) {
    cat(sprintf("site-check: %s: %s\n", page, problems[[page]]), sep = "",
        file = stderr())
  }
  fail(sprintf("%d problem(s) on %d of %d pages", sum(lengths(problems)),
               length(problems), length(pages)))
}
cat(sprintf("site-check: %d pages checked, no problems\n", length(pages)))
