// Lets the AI drive the page. Called with the operation's name and its
// arguments as JSON text; returns an object for the native side.
async function (op, argsText) {
  var args = {};
  try { args = JSON.parse(argsText || "{}") || {}; } catch (e) { return { ok: false, error: "args" }; }
  var seen = window.__zeltAgent || (window.__zeltAgent = { next: 1, byId: {} });
  var visible = function (el) {
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom >= 0 && r.right >= 0 &&
      r.top <= innerHeight && r.left <= innerWidth;
  };
  var idOf = function (el) {
    if (!el.__zeltId) { el.__zeltId = seen.next++; seen.byId[el.__zeltId] = el; }
    return el.__zeltId;
  };
  var find = function (id) { return seen.byId[id] || null; };
  // The answer is read as strict JSON, where half of a surrogate pair is no
  // character: texts are cut in whole characters and a lone half the page
  // holds goes out as U+FFFD.
  var whole = function (s) {
    if (typeof s.toWellFormed === "function") return s.toWellFormed();
    var out = "";
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && (s.charCodeAt(i + 1) & 0xFC00) === 0xDC00) { out += s.substr(i, 2); i++; }
      else out += c >= 0xD800 && c <= 0xDFFF ? "\uFFFD" : s.charAt(i);
    }
    return out;
  };
  var cut = function (s, n) {
    if (s.length <= n) return whole(s);
    var last = s.charCodeAt(n - 1);
    return whole(s.slice(0, last >= 0xD800 && last <= 0xDBFF ? n - 1 : n));
  };
  var describe = function (el) {
    var r = el.getBoundingClientRect();
    return {
      id: idOf(el), tag: el.tagName.toLowerCase(), type: el.type || "",
      text: cut(String(el.innerText || el.value || el.getAttribute("aria-label") || "").trim(), 120),
      x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)
    };
  };
  var interactive = 'a[href], button, input, select, textarea, [role="button"], [onclick], [tabindex]';
  if (op === "snapshot") {
    var items = [];
    var all = document.querySelectorAll(interactive);
    for (var i = 0; i < all.length && items.length < 300; i++) if (visible(all[i])) items.push(describe(all[i]));
    // A title and an address are as long as the page makes them: the answer
    // keeps what the AI can use and stays far below the size limit.
    return { ok: true, url: cut(location.href, 8192), title: cut(document.title, 500), items: items };
  }
  if (op === "act") {
    var el = find(args.id);
    if (!el) return { ok: false, error: "no element" };
    el.scrollIntoView({ block: "center" });
    if (args.action === "type") {
      el.focus();
      el.value = String(args.text || "");
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
    } else {
      el.click();
    }
    return { ok: true };
  }
  if (op === "mark" || op === "unmark") {
    var ids = Array.isArray(args.ids) ? args.ids : [];
    for (var j = 0; j < ids.length; j++) {
      var m = find(ids[j]);
      if (m) m.style.outline = op === "mark" ? "2px solid #e8590c" : "";
    }
    return { ok: true, count: ids.length };
  }
  if (op === "seats") {
    var seats = [];
    var cells = document.querySelectorAll('[data-seat], .seat, [aria-label*="seat" i]');
    for (var k = 0; k < cells.length && seats.length < 500; k++) if (visible(cells[k])) seats.push(describe(cells[k]));
    return { ok: true, seats: seats };
  }
  if (op === "point") {
    var target = document.elementFromPoint(Number(args.x) || 0, Number(args.y) || 0);
    if (!target) return { ok: false, error: "nothing there" };
    target.click();
    return { ok: true, hit: describe(target) };
  }
  return { ok: false, error: "unknown op" };
}
