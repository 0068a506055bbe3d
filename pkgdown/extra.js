// What pkgdown's own script (pkgdown.js) needs that its template would load
// from the network: the site must work offline, opened from the disk
// (file://) as well as from a web server. The other libraries it uses are
// served from vendor/ (tools/site.R points the pages at them).
//
// This file loads after pkgdown.js, whose handlers run once the page is
// parsed, so what it defines here is in place by then.
"use strict";

// The table of contents of a page: window.Toc.init({ $nav, $scope }), as
// pkgdown.js calls it, lists the headings of $scope in the nav element $nav:
// one entry per heading of the highest level found, the next level nested
// under its heading (shown by pkgdown's style while its parent is active),
// in the markup pkgdown's style and Bootstrap's scrollspy expect:
// ul.nav > li > a.nav-link[href="#id"], then ul.nav of the level below.
// A heading marked data-toc-skip is left out; data-toc-text, when given,
// is its entry's text. A heading without an id (the sections of the
// articles' index) is given one from its text.
function newId(text) {
  const base = text.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "") || "section";
  let id = base;
  for (let i = 1; document.getElementById(id); i++) id = base + "-" + i;
  return id;
}

window.Toc = {
  init: function (options) {
    const nav = options.$nav && options.$nav[0];
    if (!nav) return;
    const headings = Array.from(options.$scope || [])
      .filter((h) => !h.hasAttribute("data-toc-skip"));
    if (headings.length === 0) return;
    const level = (h) => Number(h.tagName.slice(1));
    const top = Math.min(...headings.map(level));
    const list = () => {
      const ul = document.createElement("ul");
      ul.className = "nav flex-column";
      return ul;
    };
    const root = list();
    let parent = null;
    for (const heading of headings) {
      const depth = level(heading) - top;
      if (depth > 1 || (depth === 1 && !parent)) continue;
      if (!heading.id) heading.id = newId(heading.textContent);
      const item = document.createElement("li");
      item.className = "nav-item";
      const link = document.createElement("a");
      link.className = "nav-link";
      link.href = "#" + heading.id;
      link.textContent = (heading.getAttribute("data-toc-text") ||
        heading.textContent).trim();
      item.appendChild(link);
      if (depth === 0) {
        root.appendChild(item);
        parent = item;
      } else {
        let sub = parent.querySelector(":scope > ul");
        if (!sub) sub = parent.appendChild(list());
        sub.appendChild(item);
      }
    }
    nav.appendChild(root);
  },
};

// The search index. pkgdown.js fetches search.json when the search box is
// first focused; a page opened from the disk may not fetch a file, so there
// the index comes from search-index.js (the same index as a script, written
// by tools/site.R), loaded on demand. Either way the index's paths, written
// from the site's root ("/reference/x.html"), are made absolute from where
// the index lies, so a result opens from any page and any folder the site
// is served or opened from.
(function () {
  if (!window.fetch) return;
  const fetchFirst = window.fetch.bind(window);
  const fromScript = (url) => new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = url.replace(/search\.json$/, "search-index.js");
    script.onload = () => resolve(window.pkgdownSearchIndex);
    script.onerror = () => reject(new TypeError("could not load " + script.src));
    document.head.appendChild(script);
  });
  window.fetch = function (resource, init) {
    const url = typeof resource === "string" ? resource : "";
    if (!/(^|\/)search\.json$/.test(url)) return fetchFirst(resource, init);
    const index = location.protocol === "file:"
      ? fromScript(url)
      : fetchFirst(resource, init).then((response) => response.json());
    const root = new URL(".", new URL(url, location.href));
    return index.then((items) => {
      // pkgdown's index holds a few empty entries ({"path": []}), which
      // would only stop the search.
      const located = items
        .filter((item) => typeof item.path === "string")
        .map((item) => Object.assign({}, item,
          { path: new URL(item.path.replace(/^\//, ""), root).href }));
      return new Response(JSON.stringify(located),
        { headers: { "Content-Type": "application/json" } });
    });
  };
})();

// The table of contents on a narrow screen. Below Bootstrap's "md" width
// pkgdown's sidebar stacks under the page, so "On this page" came after all
// of it, where no reader looks for it. There the sidebar moves above the
// page (extra.css, by the class given to its row here) and the contents
// fold into their heading, a button that opens them; following a link
// folds them again. At wider widths the button looks and reads as the
// heading it replaces.
document.addEventListener("DOMContentLoaded", function () {
  const nav = document.getElementById("toc");
  const aside = nav && nav.closest("aside");
  const heading = nav && nav.querySelector(":scope > h2");
  if (!aside || !heading || !aside.parentElement.classList.contains("row")) return;
  aside.parentElement.classList.add("toc-first");
  const button = document.createElement("button");
  button.type = "button";
  button.className = "toc-toggle";
  button.setAttribute("aria-expanded", "false");
  button.setAttribute("aria-controls", "toc");
  button.textContent = heading.textContent;
  heading.textContent = "";
  heading.appendChild(button);
  const show = (open) => {
    nav.classList.toggle("toc-open", open);
    button.setAttribute("aria-expanded", String(open));
  };
  button.addEventListener("click", () => show(!nav.classList.contains("toc-open")));
  nav.addEventListener("click", (event) => {
    if (event.target.closest("a.nav-link")) show(false);
  });
});
