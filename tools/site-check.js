// Opens every page of the built documentation site in headless Chromium and
// fails on what a reader would meet as broken:
//   * an image that did not load (missing file, empty src, unreadable data);
//   * a local file that failed to load (stylesheet, script, image, frame);
//   * a link to a file of the site that does not exist, or to an anchor
//     missing from the page it points to;
//   * example or article output that shows an R error;
//   * raw TeX in the text a reader sees outside code ($$, \(, \frac,
//     \left, ...), which shows when MathJax cannot load;
//   * at a phone's width (390 px), a page wider than the screen, which
//     then scrolls sideways, or a table of contents below the page;
//   * at a desktop's width (1280 px), a line of code or output that runs
//     out of its block in an article or on the home page;
//   * an image of an article or the home page without alt text (the
//     examples' plots, inside their code blocks, have pkgdown's empty one);
//   * anything a page asks of the network (a script, stylesheet or image
//     from a CDN): the site must work offline;
//   * a script error, an empty table of contents, or a search box that
//     finds nothing, or finds pages that do not exist;
//   * a graphics device's page left in the site (Rplot001.png and on).
// Usage: node tools/site-check.js [site directory] (default .site)
//
// Chromium is driven through the DevTools protocol over a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte, read on file
// descriptor 3 and written on 4), so no package beyond Node itself is needed.
// Every request off the machine is blocked, and reported.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { pathToFileURL, fileURLToPath } = require("url");

const siteDir = path.resolve(process.argv[2] || ".site");
const pageTimeout = 60000;
// The viewport of a phone held upright, and of a desktop, in CSS pixels.
const phoneWidth = 390;
const desktopWidth = 1280;
// What the search box is asked for, on every page that has one.
const searchQuery = "cusum";
const browser = process.env.CHROMIUM || "chromium";

function htmlFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return htmlFiles(full);
    return entry.name.endsWith(".html") ? [full] : [];
  });
}

// Runs in each page once it has loaded (sent as source text, so it may use
// nothing from this script); returns what the checks need.
function inspectPage() {
  const here = location.href.split("#")[0];
  const images = Array.from(document.images)
    .filter((img) => !(img.complete && img.naturalWidth > 0))
    .map((img) => img.getAttribute("src"));
  const links = Array.from(document.querySelectorAll("a[href]"))
    .map((a) => a.href)
    .filter((href) => href.startsWith("file:"));
  const missingAnchors = links
    .filter((href) => href.split("#")[0] === here && href.includes("#"))
    .map((href) => decodeURIComponent(href.split("#")[1]))
    .filter((id) => id !== "" && !document.getElementById(id) &&
      document.getElementsByName(id).length === 0)
    .map((id) => "#" + id);
  // pkgdown marks an example's error as .r-err; knitr's output in articles
  // is plain text starting "#> Error".
  const errors = Array.from(document.querySelectorAll("pre"))
    .flatMap((pre) => [
      ...Array.from(pre.querySelectorAll(".r-err, .error")).map((e) => e.textContent),
      ...pre.textContent.split("\n").filter((line) => /^#>\s*Error\b/.test(line)),
    ]);
  const imageCount = document.images.length;
  // Raw TeX: the text nodes outside code, scripts and styles, searched for
  // display or inline delimiters and the commands a formula starts with.
  const tex = /\$\$|\\\(|\\\[|\\(?:frac|left|right|max|min|sum|sqrt|cdot|mathrm|eqn|deqn)\b/;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => node.parentElement.closest("pre, code, script, style, noscript")
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
  });
  const rawTex = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const match = node.textContent.match(tex);
    if (match) {
      const at = match.index;
      rawTex.push(node.textContent.slice(Math.max(0, at - 20), at + 30).replace(/\s+/g, " "));
    }
  }
  // Alt text: every image of the main text, the examples' plots too, but
  // the logo beside the page's title, which only decorates it.
  const withoutAlt = Array.from(document.querySelectorAll("main img:not(.logo)"))
    .filter((img) => !(img.getAttribute("alt") || "").trim())
    .map((img) => img.getAttribute("src"));
  // Code and output wider than their block, at the desktop's width.
  const overflowing = Array.from(document.querySelectorAll("main pre"))
    .filter((pre) => pre.scrollWidth > pre.clientWidth + 1)
    .map((pre) => {
      const lines = pre.textContent.split("\n");
      const longest = lines.reduce((a, b) => (b.length > a.length ? b : a), "");
      return `${longest.length} characters: "${longest.slice(0, 60)}..."`;
    });
  // The table of contents, where the page has one and headings to list.
  const toc = document.getElementById("toc");
  const headings = document.querySelectorAll("main h2, main h3").length;
  const emptyToc = toc !== null && headings > 0 &&
    toc.querySelectorAll("a.nav-link[href^='#']").length === 0;
  return { images, imageCount, links, missingAnchors, errors, rawTex,
    withoutAlt, overflowing, emptyToc };
}

// Types the query into the search box as a reader would and waits for the
// suggestions; returns them with the pages the index points to, or null
// where the page has no search box.
async function trySearch(query) {
  const input = document.getElementById("search-input");
  if (!input) return null;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  input.focus();
  window.jQuery(input).trigger("focus");
  // The index loads on focus, in the background; a query typed before it
  // has loaded finds nothing, and the same query again is not searched
  // again, so each try clears the box first.
  let suggestions = [];
  for (let tries = 0; tries < 50 && suggestions.length === 0; tries++) {
    for (const value of ["", query]) {
      await wait(100);
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }
    await wait(100);
    suggestions = Array.from(document.querySelectorAll(".aa-suggestion"))
      .map((s) => s.textContent.trim());
  }
  try {
    const index = await (await fetch(input.getAttribute("data-search-index"))).json();
    return { suggestions, paths: [...new Set(index.map((item) => item.path))] };
  } catch (error) {
    return { suggestions, paths: [], error: String(error) };
  }
}

// At the phone's width: how much wider than the viewport the page is, and
// the widest elements that stick out (for the report), once the page has
// laid itself out again at that width.
function measureWidth() {
  const width = document.documentElement.clientWidth;
  const scroll = Math.max(document.documentElement.scrollWidth,
    document.body.scrollWidth);
  const culprits = scroll <= width ? [] : Array.from(document.querySelectorAll("body *"))
    .filter((el) => el.getBoundingClientRect().right > width + 0.5)
    .filter((el) => !el.parentElement.closest("pre"))
    .map((el) => {
      const name = el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") +
        (el.className && typeof el.className === "string"
          ? "." + el.className.trim().split(/\s+/).join(".") : "");
      return `${name} (right edge ${Math.round(el.getBoundingClientRect().right)} px)`;
    })
    .slice(0, 5);
  // The table of contents, where the page has one, comes before the page
  // (pkgdown/extra.js and extra.css move it there, folded).
  const toc = document.getElementById("toc");
  const main = document.querySelector("main");
  const tocAfter = toc !== null && main !== null &&
    toc.querySelector("a.nav-link") !== null &&
    toc.getBoundingClientRect().top > main.getBoundingClientRect().top;
  return { width, scroll, culprits, tocAfter };
}

class Browser {
  constructor() {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), "kestrun-site-check-"));
    this.child = spawn(browser, [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
      "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      "--disable-dev-shm-usage", "--host-resolver-rules=MAP * ~NOTFOUND",
      "--user-data-dir=" + this.profile, "--remote-debugging-pipe",
      "about:blank",
    ], { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    this.stderr = "";
    this.child.stderr.on("data", (chunk) => { this.stderr += chunk; });
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffer = "";
    this.child.stdio[4].on("data", (chunk) => {
      buffer += chunk.toString("utf8");
      let end;
      while ((end = buffer.indexOf("\0")) >= 0) {
        this.receive(JSON.parse(buffer.slice(0, end)));
        buffer = buffer.slice(end + 1);
      }
    });
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
    this.exited.then((code) => {
      for (const { reject } of this.pending.values()) {
        reject(new Error(`Chromium exited (${code}):\n${this.stderr}`));
      }
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.error) {
        waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      } else {
        waiting.resolve(message.result);
      }
    } else {
      for (const listener of this.listeners) listener(message);
    }
  }

  send(method, params = {}, sessionId) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + "\0");
    });
  }

  async close() {
    try {
      await this.send("Browser.close");
    } catch (error) {
      this.child.kill();
    }
    await this.exited;
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function openPage(chrome) {
  const { targetId } = await chrome.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await chrome.send("Target.attachToTarget",
    { targetId, flatten: true });
  const failed = [];
  const remote = [];
  const exceptions = [];
  const requests = new Map();
  let loaded = null;
  chrome.listeners.push((message) => {
    if (message.sessionId !== sessionId) return;
    const { method, params } = message;
    if (method === "Network.requestWillBeSent") {
      requests.set(params.requestId, params.request.url);
      if (/^(https?|wss?):/.test(params.request.url)) remote.push(params.request.url);
    } else if (method === "Runtime.exceptionThrown") {
      const details = params.exceptionDetails;
      exceptions.push(details.exception && details.exception.description
        ? details.exception.description.split("\n")[0] : details.text);
    } else if (method === "Network.loadingFailed") {
      const url = requests.get(params.requestId) || "";
      if (url.startsWith("file:")) failed.push(`${url} (${params.errorText})`);
    } else if (method === "Page.loadEventFired" && loaded) {
      loaded();
    }
  });
  await chrome.send("Page.enable", {}, sessionId);
  await chrome.send("Runtime.enable", {}, sessionId);
  await chrome.send("Network.enable", {}, sessionId);
  const desktop = { width: desktopWidth, height: 900, deviceScaleFactor: 1, mobile: false };
  await chrome.send("Emulation.setDeviceMetricsOverride", desktop, sessionId);
  await chrome.send("Network.setBlockedURLs",
    { urls: ["http://*", "https://*", "ws://*", "wss://*"] }, sessionId);

  return async function visit(file) {
    failed.length = 0;
    remote.length = 0;
    exceptions.length = 0;
    requests.clear();
    const load = new Promise((resolve) => { loaded = resolve; });
    const url = pathToFileURL(file).href;
    const navigation = await chrome.send("Page.navigate", { url }, sessionId);
    if (navigation.errorText) throw new Error(`${url}: ${navigation.errorText}`);
    await withTimeout(load, pageTimeout, url);
    const { result, exceptionDetails } = await chrome.send("Runtime.evaluate",
      { expression: `(${inspectPage.toString()})()`, returnByValue: true }, sessionId);
    if (exceptionDetails) {
      throw new Error(`${url}: ${exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text}`);
    }
    const search = await chrome.send("Runtime.evaluate",
      { expression: `(${trySearch.toString()})(${JSON.stringify(searchQuery)})`,
        awaitPromise: true, returnByValue: true }, sessionId);
    if (search.exceptionDetails) {
      throw new Error(`${url}: searching failed: ${search.exceptionDetails.exception
        ? search.exceptionDetails.exception.description : search.exceptionDetails.text}`);
    }
    // The same page at a phone's width: the viewport is emulated, the page
    // lays itself out again, and its width is measured.
    await chrome.send("Emulation.setDeviceMetricsOverride",
      { width: phoneWidth, height: 844, deviceScaleFactor: 1, mobile: true }, sessionId);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const narrow = await chrome.send("Runtime.evaluate",
      { expression: `(${measureWidth.toString()})()`, returnByValue: true }, sessionId);
    await chrome.send("Emulation.setDeviceMetricsOverride", desktop, sessionId);
    if (narrow.exceptionDetails) throw new Error(`${url}: measuring the width failed`);
    return { ...result.value, failed: [...failed], remote: [...new Set(remote)],
      exceptions: [...exceptions], search: search.result.value,
      phone: narrow.result.value };
  };
}

// The file a local link points to, or null when it exists; a link to a
// folder stands for its index.html, as on a web server.
function missingTarget(href) {
  const target = fileURLToPath(href.split("#")[0].split("?")[0]);
  if (!fs.existsSync(target)) return target;
  if (fs.statSync(target).isDirectory() &&
      !fs.existsSync(path.join(target, "index.html"))) {
    return path.join(target, "index.html");
  }
  return null;
}

// Anchors of other pages, read once per page from the HTML itself.
const anchorCache = new Map();
function hasAnchor(file, id) {
  if (!anchorCache.has(file)) {
    const html = fs.readFileSync(file, "utf8");
    const ids = new Set();
    for (const match of html.matchAll(/\s(?:id|name)\s*=\s*"([^"]*)"/g)) ids.add(match[1]);
    anchorCache.set(file, ids);
  }
  return anchorCache.get(file).has(id);
}

async function main() {
  if (!fs.existsSync(siteDir)) {
    console.error(`No site in ${siteDir}: run make site first`);
    process.exit(2);
  }
  const pages = htmlFiles(siteDir).sort();
  const chrome = new Browser();
  const problems = [];
  let images = 0;
  let links = 0;
  let searches = 0;
  // A graphics device's pages, saved where the examples ran.
  const strays = (function walk(dir) {
    return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) return walk(full);
      return /^Rplots?\d*\.(png|pdf|svg)$/.test(entry.name) ? [full] : [];
    });
  })(siteDir);
  for (const file of strays) {
    problems.push(`${path.relative(siteDir, file)}: a graphics device's page that no page shows`);
  }
  try {
    const visit = await withTimeout(openPage(chrome), pageTimeout, "starting Chromium");
    for (const file of pages) {
      const page = path.relative(siteDir, file);
      const found = await visit(file);
      images += found.imageCount;
      for (const src of found.images) problems.push(`${page}: image did not load: "${src}"`);
      for (const url of found.failed) problems.push(`${page}: failed to load ${url}`);
      for (const id of found.missingAnchors) problems.push(`${page}: link to missing anchor ${id}`);
      for (const line of found.errors) problems.push(`${page}: R error in output: ${line.trim()}`);
      for (const text of found.rawTex) problems.push(`${page}: raw TeX in the text: "${text}"`);
      for (const src of found.withoutAlt) problems.push(`${page}: image without alt text: "${src}"`);
      // On every page: the reference pages' examples and usage too.
      for (const line of found.overflowing) {
        problems.push(`${page}: a line runs out of its block at ${desktopWidth} px: ${line}`);
      }
      for (const url of found.remote) problems.push(`${page}: asks the network for ${url}`);
      for (const text of found.exceptions) problems.push(`${page}: script error: ${text}`);
      if (found.emptyToc) problems.push(`${page}: the table of contents is empty`);
      if (found.search) {
        searches += 1;
        if (found.search.error) {
          problems.push(`${page}: the search index does not load: ${found.search.error}`);
        }
        if (found.search.suggestions.length === 0) {
          problems.push(`${page}: searching for "${searchQuery}" suggests nothing`);
        }
        for (const href of found.search.paths) {
          if (!href.startsWith("file:") || missingTarget(href)) {
            problems.push(`${page}: the search index points to ${href}, not a page of the site`);
            break;
          }
        }
      }
      if (found.phone.scroll > found.phone.width) {
        problems.push(`${page}: ${found.phone.scroll} px wide at a ${found.phone.width} px viewport` +
          (found.phone.culprits.length ? `: ${found.phone.culprits.join(", ")}` : ""));
      }
      if (found.phone.tocAfter) {
        problems.push(`${page}: at a ${found.phone.width} px viewport the table of contents comes after the page`);
      }
      for (const href of new Set(found.links)) {
        links += 1;
        const missing = missingTarget(href);
        if (missing) {
          problems.push(`${page}: broken link ${href}`);
        } else if (href.includes("#") && href.split("#")[0] !== pathToFileURL(file).href) {
          const id = decodeURIComponent(href.split("#")[1]);
          const target = fileURLToPath(href.split("#")[0]);
          if (id !== "" && target.endsWith(".html") && !hasAnchor(target, id)) {
            problems.push(`${page}: link to missing anchor ${href}`);
          }
        }
      }
      process.stdout.write(`  ${page}\n`);
    }
  } finally {
    await chrome.close();
  }
  console.log(`Checked ${pages.length} pages: ${images} images, ${links} local links, ` +
    `${searches} searches`);
  if (problems.length > 0) {
    console.error(`${problems.length} problem(s):\n  ` + problems.join("\n  "));
    process.exit(1);
  }
  console.log("No missing image, broken internal link, R error, raw TeX, page wider " +
    "than a phone, contents below a phone's page, overflowing code, image without alt text, request to the network, " +
    "script error, empty table of contents, failed search or stray plot file");
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
