// Selection channel of a tab page. The browser wraps this function expression
// and calls it with a posting function; it runs in an isolated world, so the
// page sees neither the posting function nor this script's globals.
// Posts: {"t":true,"id":"tap","text":""} for each trusted tap, and
// {"t":true,"id":"summarize"|"translate"|"ask","text":selection} when the user
// picks one of the actions shown beside a text selection.
function (post) {
  if (window.__zeltSelectInit) return;
  window.__zeltSelectInit = 1;

  var send = function (id, text) {
    try { post(JSON.stringify({ t: true, id: id, text: text || '' })); } catch (e) { }
  };

  document.addEventListener('pointerdown', function (e) {
    if (e.isTrusted && e.isPrimary) send('tap', '');
  }, true);

  var host = null;
  var hide = function () {
    if (host) { host.remove(); host = null; }
  };

  var show = function (text, rect) {
    hide();
    host = document.createElement('div');
    host.style.cssText = 'position:fixed;z-index:2147483647;left:' + Math.max(0, rect.left) + 'px;top:' +
      Math.max(0, rect.bottom + 6) + 'px';
    var root = host.attachShadow({ mode: 'closed' });
    var actions = [['summarize', '요약'], ['translate', '번역'], ['ask', '질문']];
    actions.forEach(function (a) {
      var b = document.createElement('button');
      b.textContent = a[1];
      b.style.cssText = 'margin-right:4px;font:12px sans-serif;padding:2px 8px;cursor:pointer';
      b.addEventListener('mousedown', function (e) { e.preventDefault(); e.stopPropagation(); }, true);
      b.addEventListener('click', function (e) {
        e.stopPropagation();
        if (e.isTrusted) send(a[0], text);
        hide();
      }, true);
      root.appendChild(b);
    });
    (document.body || document.documentElement).appendChild(host);
  };

  document.addEventListener('mouseup', function (e) {
    if (!e.isTrusted || (host && e.composedPath().indexOf(host) >= 0)) return;
    setTimeout(function () {
      var sel = window.getSelection();
      var text = sel ? String(sel).trim() : '';
      if (!text || !sel.rangeCount) return hide();
      show(text, sel.getRangeAt(0).getBoundingClientRect());
    }, 0);
  }, true);

  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') hide();
  }, true);
}
