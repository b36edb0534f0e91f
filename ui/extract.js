// Reads what the page shows for the native side. Called with the number of
// characters wanted; returns, at once, the JSON text of the page's summary.
function (maxChars) {
  var doc = document;
  var body = doc.body;
  var full = body ? (body.innerText || body.textContent || "") : "";
  var text = full.length > maxChars ? full.slice(0, maxChars) : full;
  var meta = function (name) {
    var m = doc.querySelector('meta[name="' + name + '"], meta[property="og:' + name + '"]');
    return m ? (m.getAttribute("content") || "") : "";
  };
  var links = [];
  var anchors = doc.querySelectorAll("a[href]");
  for (var i = 0; i < anchors.length && links.length < 200; i++) {
    links.push({ text: (anchors[i].innerText || "").trim().slice(0, 300), href: anchors[i].href });
  }
  var outline = [];
  var heads = doc.querySelectorAll("h1, h2, h3, h4");
  for (var j = 0; j < heads.length && outline.length < 200; j++) {
    outline.push({ level: Number(heads[j].tagName.slice(1)), text: (heads[j].innerText || "").trim().slice(0, 200) });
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
  });
}
