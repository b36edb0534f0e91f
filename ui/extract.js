// Reads what the page shows for the native side. Called with the number of
// characters wanted; returns, at once, the JSON text of the page's summary.
function (maxChars) {
  var doc = document;
  var body = doc.body;
  // The native side reads the answer as strict JSON, where half of a
  // surrogate pair is no character: cuts never split a pair, and a lone half
  // the page holds becomes U+FFFD.
  var cut = function (s, n) {
    if (s.length <= n) return s;
    var end = n;
    var last = s.charCodeAt(end - 1);
    if (end > 0 && last >= 0xD800 && last <= 0xDBFF) end--;
    return s.slice(0, end);
  };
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
  var full = body ? (body.innerText || body.textContent || "") : "";
  var text = cut(full, maxChars);
  var meta = function (name) {
    var m = doc.querySelector('meta[name="' + name + '"], meta[property="og:' + name + '"]');
    return m ? (m.getAttribute("content") || "") : "";
  };
  var links = [];
  var anchors = doc.querySelectorAll("a[href]");
  for (var i = 0; i < anchors.length && links.length < 200; i++) {
    links.push({ text: cut((anchors[i].innerText || "").trim(), 300), href: anchors[i].href });
  }
  var outline = [];
  var heads = doc.querySelectorAll("h1, h2, h3, h4");
  for (var j = 0; j < heads.length && outline.length < 200; j++) {
    outline.push({ level: Number(heads[j].tagName.slice(1)), text: cut((heads[j].innerText || "").trim(), 200) });
  }
  var structured = [];
  var blocks = doc.querySelectorAll('script[type="application/ld+json"]');
  for (var k = 0; k < blocks.length && structured.length < 20; k++) {
    try { structured.push(JSON.parse(blocks[k].textContent)); } catch (e) { /* not JSON: skipped */ }
  }
  var selection = String(window.getSelection ? window.getSelection() : "");
  var challenge = !!doc.querySelector('iframe[src*="captcha"], #challenge-form, .g-recaptcha, .h-captcha');
  return JSON.stringify({
    url: location.href,
    title: doc.title || "",
    lang: doc.documentElement ? (doc.documentElement.lang || "") : "",
    description: meta("description"),
    text: text,
    selection: selection,
    length: full.length,
    truncated: full.length > text.length,
    links: links,
    outline: outline,
    structured: structured,
    stats: { links: anchors.length, images: doc.images.length, forms: doc.forms.length },
    challenge: challenge
  }, function (key, value) { return typeof value === "string" ? whole(value) : value; });
}
