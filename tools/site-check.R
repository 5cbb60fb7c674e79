# Checks the documentation site that tools/site.R built into docs/ by
# opening pages in headless Chromium: the home page, the reference index
# and every vignette's article (articles/*.html), unless pages are named.
# `make site-check` runs it, after building the site when it is out of
# date.
#
# Each page is served from a local HTTP server (httpuv) and opened in its
# own headless Chromium. The server adds one script at the top of every
# page it serves, which records what fails to load and every uncaught
# JavaScript error, and, once the page has loaded, sends back what it
# found: the stylesheets, the styles that Bootstrap gives the navigation
# bar and the body, the text of the main content, the images, the links
# and the ids of the page's elements. The check then fails, naming the page
# and the item, on
#   - a file of the site that fails to load (stylesheet, script, image,
#     font) or that the page asks for and the site lacks;
#   - a JavaScript error;
#   - a page that does not render: Bootstrap's styles not applied, or no
#     text in its main content;
#   - an image that is missing or did not load;
#   - a broken internal link: to a file the site lacks, or to an anchor
#     (#id) that the page it names lacks.
# Links to other hosts are counted, not checked. Chromium is kept off the
# network (every host name but the local server's fails to resolve), so
# the check is the same with network access or without: the libraries
# that pkgdown's pages load from other hosts (search, icons, the table of
# contents, the header's scrolling) never load, and the script stands in
# for them with ones that do nothing, so that pkgdown's own script runs.
#
# CHROMIUM names the browser (default: chromium, chromium-browser or
# google-chrome, the first on the PATH).
#
# Usage: Rscript tools/site-check.R [page.html ...]
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
site <- normalizePath("docs", mustWork = FALSE)
pages <- commandArgs(trailingOnly = TRUE)
if (length(pages) == 0L) {
  articles <- list.files(file.path(site, "articles"), "\\.html$")
  pages <- c("index.html", "reference/index.html",
             file.path("articles", setdiff(articles, "index.html")))
}
timeout <- 60

fail <- function(...) {
  cat("site-check: ", ..., "\n", sep = "", file = stderr())
  quit(status = 1L)
}
if (!file.exists(file.path(site, "index.html"))) {
  fail("no site in docs/: run `make site` first")
}
missing_pages <- pages[!file.exists(file.path(site, pages))]
if (length(missing_pages) > 0L) {
  fail("the site has no page ", paste(missing_pages, collapse = ", "))
}
chromium <- Sys.getenv("CHROMIUM")
if (!nzchar(chromium)) {
  found <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
  chromium <- found[nzchar(found)][1L]
  if (is.na(chromium)) fail("no Chromium on the PATH (set CHROMIUM)")
}

# --- the script added to every page -------------------------------------------
probe <- '
(function () {
  var errors = [];
  window.addEventListener("error", function (e) {
    var t = e.target;
    if (t && t !== window && t.tagName) {
      errors.push({kind: "load", what: t.tagName.toLowerCase(),
                   url: t.currentSrc || t.src || t.href || ""});
    } else {
      errors.push({kind: "js", what: String(e.message),
                   url: (e.filename || "") + ":" + (e.lineno || 0)});
    }
  }, true);
  window.addEventListener("unhandledrejection", function (e) {
    errors.push({kind: "js", what: "unhandled rejection: " + e.reason,
                 url: ""});
  });
  // Stand-ins for the libraries from other hosts, which do not load here;
  // before jQuery runs the page scripts.
  document.addEventListener("DOMContentLoaded", function () {
    var none = function () { return this; };
    if (window.jQuery) {
      jQuery.fn.headroom = jQuery.fn.headroom || none;
      jQuery.fn.autocomplete = jQuery.fn.autocomplete || none;
    }
    window.Toc = window.Toc || {init: none};
    window.ClipboardJS = window.ClipboardJS ||
      {isSupported: function () { return false; }};
    window.Mark = window.Mark || function () {
      this.mark = none; this.unmark = none;
    };
    window.Fuse = window.Fuse || function () {
      this.search = function () { return []; };
    };
  });
  function report() {
    var style = function (selector, property) {
      var el = document.querySelector(selector);
      return el ? getComputedStyle(el)[property] : null;
    };
    var main = document.querySelector("main");
    var sheets = Array.from(
      document.querySelectorAll("link[rel~=stylesheet]")
    ).map(function (l) {
      var rules = -1;
      try { rules = l.sheet ? l.sheet.cssRules.length : 0; } catch (e) {}
      return {url: l.href, rules: rules};
    });
    var result = {
      title: document.title,
      errors: errors,
      sheets: sheets,
      navbar_display: style("nav.navbar", "display"),
      body_margin: style("body", "marginTop"),
      main_text: main ? main.innerText.trim().length : 0,
      images: Array.from(document.images).map(function (i) {
        return {src: i.getAttribute("src") || "", url: i.currentSrc || i.src,
                complete: i.complete, width: i.naturalWidth};
      }),
      links: Array.from(document.querySelectorAll("a[href]")).map(
        function (a) { return {href: a.getAttribute("href"), url: a.href}; }
      ),
      ids: Array.from(document.querySelectorAll("[id], a[name]")).map(
        function (el) { return el.id || el.getAttribute("name"); }
      )
    };
    fetch("/__site-check__/report", {method: "POST",
                                     body: JSON.stringify(result)});
  }
  window.addEventListener("load", function () { setTimeout(report, 500); });
})();
'
probe_tag <- paste0("<script>", probe, "</script>")

# --- the server ---------------------------------------------------------------
types <- c(html = "text/html; charset=utf-8", css = "text/css",
           js = "text/javascript", json = "application/json",
           png = "image/png", jpg = "image/jpeg", jpeg = "image/jpeg",
           gif = "image/gif", svg = "image/svg+xml", ico = "image/x-icon",
           woff = "font/woff", woff2 = "font/woff2", ttf = "font/ttf",
           xml = "application/xml", txt = "text/plain")
state <- new.env()
state$report <- NULL
state$not_found <- character()

# The site's file for a path of the server, "" for none.
site_file <- function(path) {
  path <- utils::URLdecode(path)
  if (endsWith(path, "/")) path <- paste0(path, "index.html")
  file <- file.path(site, sub("^/+", "", path))
  if (dir.exists(file)) file <- file.path(file, "index.html")
  if (file.exists(file) && !dir.exists(file)) file else ""
}

serve <- function(req) {
  path <- req$PATH_INFO
  if (req$REQUEST_METHOD == "POST" && path == "/__site-check__/report") {
    state$report <- jsonlite::fromJSON(rawToChar(req$rook.input$read()),
                                       simplifyVector = FALSE)
    return(list(status = 204L, headers = list(), body = ""))
  }
  file <- site_file(path)
  if (!nzchar(file)) {
    if (path != "/favicon.ico") state$not_found <- c(state$not_found, path)
    return(list(status = 404L, headers = list("Content-Type" = "text/plain"),
                body = "not found"))
  }
  ext <- tolower(tools::file_ext(file))
  type <- if (ext %in% names(types)) types[[ext]] else
    "application/octet-stream"
  body <- readBin(file, "raw", file.size(file))
  if (ext == "html") {
    html <- rawToChar(body)
    Encoding(html) <- "UTF-8"
    html <- sub("(<head[^>]*>)", paste0("\\1", probe_tag), html,
                ignore.case = TRUE)
    body <- charToRaw(enc2utf8(html))
  }
  list(status = 200L, headers = list("Content-Type" = type), body = body)
}

port <- httpuv::randomPort(host = "127.0.0.1")
server <- httpuv::startServer("127.0.0.1", port, list(call = serve))
origin <- sprintf("http://127.0.0.1:%d", port)

# Opens a page in headless Chromium and returns what the probe sent back,
# or NULL when nothing came within the time limit.
open_page <- function(page) {
  state$report <- NULL
  state$not_found <- character()
  # A profile of its own in R's temporary folder, which goes when R quits.
  profile <- tempfile("site-check-chromium-")
  args <- c("--headless", "--disable-gpu", "--no-first-run",
            "--no-default-browser-check", "--disable-extensions",
            "--disable-background-networking", "--disable-sync",
            "--window-size=1280,1000", paste0("--user-data-dir=", profile),
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            if (Sys.info()[["effective_user"]] == "root") "--no-sandbox",
            paste0(origin, "/", page))
  browser <- processx::process$new(chromium, args, stdout = NULL,
                                   stderr = paste0(profile, ".log"),
                                   cleanup_tree = TRUE)
  on.exit(browser$kill_tree(), add = TRUE)
  deadline <- Sys.time() + timeout
  while (is.null(state$report) && Sys.time() < deadline) {
    httpuv::service(100L)
    if (!browser$is_alive() && is.null(state$report)) {
      httpuv::service(100L)
      break
    }
  }
  state$report
}

# --- the checks ---------------------------------------------------------------
# The ids of the elements of a page of the site, read from its file.
page_ids <- local({
  known <- list()
  function(file) {
    if (is.null(known[[file]])) {
      doc <- xml2::read_html(file)
      known[[file]] <<- c(
        xml2::xml_attr(xml2::xml_find_all(doc, "//*[@id]"), "id"),
        xml2::xml_attr(xml2::xml_find_all(doc, "//a[@name]"), "name")
      )
    }
    known[[file]]
  }
})

is_local <- function(url) startsWith(url, paste0(origin, "/"))
local_path <- function(url) {
  sub("[?#].*$", "", substring(url, nchar(origin) + 1L))
}
or_else <- function(value, otherwise) if (is.null(value)) otherwise else value

check_page <- function(page) {
  report <- open_page(page)
  if (is.null(report)) {
    return(sprintf(paste("the page did not finish loading within %d s",
                         "(or its script did not run)"), timeout))
  }
  problems <- character()
  add <- function(...) problems <<- c(problems, sprintf(...))

  for (e in report$errors) {
    if (e$kind == "js") {
      add("JavaScript error: %s (%s)", e$what, sub(origin, "", e$url,
                                                   fixed = TRUE))
    } else if (is_local(e$url)) {
      add("%s did not load: %s", e$what, local_path(e$url))
    }
  }
  for (path in unique(state$not_found)) {
    add("asks for %s, which the site lacks", path)
  }

  sheets <- Filter(function(s) is_local(s$url), report$sheets)
  if (length(sheets) == 0L) add("no stylesheet of the site")
  for (s in sheets) {
    if (s$rules <= 0L) add("stylesheet not applied: %s", local_path(s$url))
  }
  navbar <- or_else(report$navbar_display, "none (no nav.navbar)")
  margin <- or_else(report$body_margin, "?")
  if (navbar != "flex" || margin != "0px") {
    add(paste("Bootstrap's styles are not applied (the navigation bar's",
              "display is %s, not flex; the body's margin %s, not 0px)"),
        navbar, margin)
  }
  if (report$main_text < 100L) {
    add("the main content is empty (%d characters of text)",
        report$main_text)
  }

  for (img in report$images) {
    if (!nzchar(img$src)) {
      add("an image without an address (src=\"\")")
    } else if (is_local(img$url) && (!img$complete || img$width == 0L)) {
      add("image missing or not loaded: %s", local_path(img$url))
    }
  }

  ids <- unlist(report$ids)
  links <- vapply(report$links, `[[`, "", "url")
  local <- links[is_local(links)]
  for (url in unique(local)) {
    path <- local_path(url)
    file <- site_file(path)
    href <- report$links[[match(url, links)]]$href
    if (!nzchar(file)) {
      add("broken link: %s (no %s in the site)", href, path)
      next
    }
    fragment <- utils::URLdecode(sub("^[^#]*#?", "", url))
    if (!nzchar(fragment) || fragment == "top") next
    same_page <- normalizePath(file) ==
      normalizePath(file.path(site, page))
    targets <- if (same_page) ids else page_ids(file)
    if (!fragment %in% targets) {
      add("broken link: %s (%s has no element with id \"%s\")", href,
          sub("^/", "", path), fragment)
    }
  }
  other <- links[!is_local(links) & grepl("^https?:", links)]
  unusual <- links[!is_local(links) & !grepl("^(https?|mailto):", links)]
  for (url in unique(unusual)) add("link outside the site and the web: %s",
                                   url)
  loaded <- vapply(report$images, function(i) i$width > 0L, TRUE)
  scripts <- sum(vapply(report$errors, function(e) e$kind == "js", TRUE))
  cat(sprintf(paste("site-check: %s (\"%s\"): %d stylesheets (%d of the",
                    "site), %d JavaScript errors, %d characters of main",
                    "text; %d links (%d within the site, checked; %d to",
                    "other hosts, not checked); %d images (%d loaded)\n"),
              page, report$title, length(report$sheets), length(sheets),
              scripts, report$main_text, length(links), length(local),
              length(other), length(report$images), sum(loaded)))
  problems
}

problems <- list()
for (page in pages) {
  found <- check_page(page)
  if (length(found) > 0L) problems[[page]] <- found
}
if (length(problems) > 0L) {
  for (page in names(problems)) {
    cat(sprintf("site-check: %s: %s\n", page, problems[[page]]), sep = "",
        file = stderr())
  }
  fail(sprintf("%d problem(s) on %d of %d pages", sum(lengths(problems)),
               length(problems), length(pages)))
}
cat(sprintf("site-check: %d pages checked, no problems\n", length(pages)))
