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
//     then scrolls sideways.
// Usage: node tools/site-check.js [site directory] (default .site)
//
// Chromium is driven through the DevTools protocol over a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte, read on file
// descriptor 3 and written on 4), so no package beyond Node itself is needed.
// Every request off the machine is blocked: the pages' links to CDNs would
// only fail slowly, and what they load (search, clipboard) is not checked.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { pathToFileURL, fileURLToPath } = require("url");

const siteDir = path.resolve(process.argv[2] || ".site");
const pageTimeout = 60000;
// The viewport of a phone held upright, in CSS pixels.
const phoneWidth = 390;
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
  return { images, imageCount, links, missingAnchors, errors, rawTex };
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
  return { width, scroll, culprits };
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
  const requests = new Map();
  let loaded = null;
  chrome.listeners.push((message) => {
    if (message.sessionId !== sessionId) return;
    const { method, params } = message;
    if (method === "Network.requestWillBeSent") {
      requests.set(params.requestId, params.request.url);
    } else if (method === "Network.loadingFailed") {
      const url = requests.get(params.requestId) || "";
      if (url.startsWith("file:")) failed.push(`${url} (${params.errorText})`);
    } else if (method === "Page.loadEventFired" && loaded) {
      loaded();
    }
  });
  await chrome.send("Page.enable", {}, sessionId);
  await chrome.send("Network.enable", {}, sessionId);
  await chrome.send("Network.setBlockedURLs",
    { urls: ["http://*", "https://*", "ws://*", "wss://*"] }, sessionId);

  return async function visit(file) {
    failed.length = 0;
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
    // The same page at a phone's width: the viewport is emulated, the page
    // lays itself out again, and its width is measured.
    await chrome.send("Emulation.setDeviceMetricsOverride",
      { width: phoneWidth, height: 844, deviceScaleFactor: 1, mobile: true }, sessionId);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const narrow = await chrome.send("Runtime.evaluate",
      { expression: `(${measureWidth.toString()})()`, returnByValue: true }, sessionId);
    await chrome.send("Emulation.clearDeviceMetricsOverride", {}, sessionId);
    if (narrow.exceptionDetails) throw new Error(`${url}: measuring the width failed`);
    return { ...result.value, failed: [...failed], phone: narrow.result.value };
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
      if (found.phone.scroll > found.phone.width) {
        problems.push(`${page}: ${found.phone.scroll} px wide at a ${found.phone.width} px viewport` +
          (found.phone.culprits.length ? `: ${found.phone.culprits.join(", ")}` : ""));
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
  console.log(`Checked ${pages.length} pages: ${images} images, ${links} local links`);
  if (problems.length > 0) {
    console.error(`${problems.length} problem(s):\n  ` + problems.join("\n  "));
    process.exit(1);
  }
  console.log("No missing image, broken internal link, R error, raw TeX or page wider than a phone");
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
