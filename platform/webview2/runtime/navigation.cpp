// Top-level navigations: the event sequence, each step on a later turn of the
// loop, with one navigation id throughout; history; pages served from mapped
// folders.
#include "args.h"
#include "engine.h"
#include "objects.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wv
{

// Runs a view's top-level navigations and raises their events; when `v->engine` is set, starting
// and stopping are passed to the engine's functions instead. StartNavigation picks out the steps
// within one document, and the rest go through Starting, Resolve, Load and Commit to Completed.
// `v->nav` holds the navigation under way, and the posted steps compare its id through Current, so
// those of a stopped or replaced navigation come to nothing. A held navigation rests after
// Starting until CompleteHeld lets it load; RedirectHeld changes its address meanwhile.
bool FilterMatches(const ViewState& v, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                   COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool otherOriginFrame);
// Load reads an object passed to `then` as the response that replaces the page, and any other
// value as leave to load what was planned.
std::shared_ptr<Fired> RaiseResourceRequest(const std::shared_ptr<ViewState>& v, const json& req,
                                            std::function<void(const json& response)> then);
void RaiseExternalScheme(const std::shared_ptr<ViewState>& v, const std::wstring& uri, std::function<void()> then);
void RaiseCertificateError(const std::shared_ptr<ViewState>& v, const std::wstring& uri,
                           COREWEBVIEW2_WEB_ERROR_STATUS status, std::function<void(bool proceed)> then);

namespace
{

std::atomic<UINT64> g_navigationId{0};
// Raised before use, so documents number from 1 and 0 is left to mean that no document is known.
UINT64 g_documentSeq = 0; // the environment's thread only

// The guard of the posted steps: a handler may have closed the view, stopped the navigation or let
// another replace it since the step was posted.
bool Current(const std::shared_ptr<ViewState>& v, UINT64 id)
{
    return !v->closed && v->nav && v->nav->id == id;
}

// Changes character by character, so the length stays the same and a position found in the lowered
// copy is valid in the original; TitleOf relies on that.
std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(towlower(c));
    return s;
}

struct Parts
{
    std::wstring scheme, host, path;
};

// Without a colon all parts stay empty; without `://`, as in `about:blank`, only the scheme is
// filled.
Parts Split(const std::wstring& uri)
{
    Parts p;
    const size_t colon = uri.find(L':');
    if (colon == std::wstring::npos)
        return p;
    p.scheme = Lower(uri.substr(0, colon));
    if (uri.compare(colon, 3, L"://") != 0)
        return p;
    const size_t hostStart = colon + 3;
    size_t hostEnd = uri.find_first_of(L"/?#", hostStart);
    if (hostEnd == std::wstring::npos)
        hostEnd = uri.size();
    std::wstring authority = uri.substr(hostStart, hostEnd - hostStart);
    // The last `@` ends the user part, so an `@` inside that part does not end up in the host.
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos)
        authority = authority.substr(at + 1);
    // An IPv6 address in brackets has colons of its own, so an authority with a `]` is left whole.
    const size_t port = authority.rfind(L':');
    if (port != std::wstring::npos && authority.find(L']') == std::wstring::npos)
        authority = authority.substr(0, port);
    p.host = Lower(authority);
    size_t pathEnd = uri.find_first_of(L"?#", hostEnd);
    if (pathEnd == std::wstring::npos)
        pathEnd = uri.size();
    p.path = uri.substr(hostEnd, pathEnd - hostEnd);
    return p;
}

// Gathers UTF-8 bytes and widens them only at the end, because one character may take several
// escapes: `%C3%A9` is two bytes but a single letter.
std::wstring Unescape(const std::wstring& s)
{
    std::string bytes;
    for (size_t i = 0; i < s.size(); ++i)
    {
        // An incomplete or non-hex escape, such as a `%4` at the end, is kept as it is written.
        if (s[i] == L'%' && i + 2 < s.size() && iswxdigit(s[i + 1]) && iswxdigit(s[i + 2]))
        {
            bytes.push_back(static_cast<char>(std::stoi(Utf8(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        }
        else
            bytes += Utf8(std::wstring(1, s[i]));
    }
    return Wide(bytes);
}

} // namespace

// No value means that no mapping has this host. A value with an empty `file` means that the host
// is mapped but has nothing to serve there, which Resolve turns into a 404. The first mapping with
// the host decides.
std::optional<MappedFile> ResolveMapped(const ViewState& v, const std::wstring& uri)
{
    const Parts p = Split(uri);
    if (p.scheme != L"http" && p.scheme != L"https")
        return std::nullopt;
    for (const auto& m : v.mappings)
    {
        if (Lower(m.host) != p.host)
            continue;
        // Unescaping comes before the test for `..` below, so a `%2e%2e` in the address is seen by
        // it as well.
        std::wstring rel = Unescape(p.path);
        while (!rel.empty() && rel.front() == L'/')
            rel.erase(rel.begin());
        for (auto& c : rel)
            if (c == L'/')
                c = L'\\';
        std::wstring file = m.folder + L"\\" + rel;
        const DWORD attrs = GetFileAttributesW(file.c_str());
        // Nothing outside the folder, and no folder listings.
        if (rel.empty() || rel.find(L"..") != std::wstring::npos || attrs == INVALID_FILE_ATTRIBUTES ||
            (attrs & FILE_ATTRIBUTE_DIRECTORY))
            file.clear();
        return MappedFile{m, std::move(file)};
    }
    return std::nullopt;
}

namespace
{

std::wstring WithoutFragment(const std::wstring& uri)
{
    const size_t hash = uri.find(L'#');
    return hash == std::wstring::npos ? uri : uri.substr(0, hash);
}

// `&amp;` has to come last: `&amp;lt;` then ends as the text `&lt;`, where an earlier turn would
// let it decode a second time into `<`.
std::wstring DecodeEntities(std::wstring s)
{
    const std::pair<const wchar_t*, const wchar_t*> kEntities[] = {
        {L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&quot;", L"\""}, {L"&#39;", L"'"}, {L"&amp;", L"&"}};
    // The search goes on behind the replacement; starting at it again would find the `&` that
    // `&amp;` left and could decode twice.
    for (auto& [from, to] : kEntities)
        for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + wcslen(to)))
            s.replace(at, wcslen(from), to);
    return s;
}

// The text of the document's <title>, when it has one.
std::optional<std::wstring> TitleOf(const std::wstring& html)
{
    const std::wstring lower = Lower(html);
    const size_t open = lower.find(L"<title");
    if (open == std::wstring::npos)
        return std::nullopt;
    // Attributes may follow the tag name, so the text starts after the next `>`.
    const size_t start = lower.find(L'>', open);
    if (start == std::wstring::npos)
        return std::nullopt;
    const size_t end = lower.find(L"</title", start);
    if (end == std::wstring::npos)
        return std::nullopt;
    // In `<title>Hi</title>` start is 6 and end is 9, so two characters are taken from position 7.
    // An empty title gives an empty string, not a missing one, and Commit then does not fall back
    // to the address.
    std::wstring t = html.substr(start + 1, end - start - 1);
    // Whitespace collapses as it does in a title bar.
    std::wstring out;
    // A space is only noted here and written before the next visible character. Leading and
    // trailing whitespace therefore vanish, and a run of it, line breaks included, becomes one
    // space.
    bool space = false;
    for (wchar_t c : t)
    {
        if (iswspace(c))
            space = !out.empty();
        else
        {
            if (space)
                out += L' ';
            space = false;
            out += c;
        }
    }
    return DecodeEntities(out);
}

// Expects the lower-case scheme from Split. An address without a colon has an empty scheme and so
// counts as external too.
bool IsExternalScheme(const std::wstring& scheme)
{
    static const wchar_t* kWeb[] = {L"http", L"https", L"about", L"data", L"file", L"blob", L"javascript"};
    for (auto* s : kWeb)
        if (scheme == s)
            return false;
    return true;
}

// When `external` is set, Starting never looks at the outcome, since no page loads.
struct Resolved
{
    Outcome outcome;
    bool external = false;
};

// How the page at `nav` loads when no test holds it.
Resolved Resolve(const std::shared_ptr<ViewState>& v, const Navigation& nav)
{
    // The order decides which source wins: HTML given with the navigation, then a page known to
    // PageFor, then a mapped folder. An http or https address with none of these keeps the default
    // outcome.
    Resolved r;
    if (nav.html)
    {
        r.outcome.title = TitleOf(*nav.html);
        r.outcome.document = *nav.html;
        return r;
    }
    if (auto page = PageFor(nav.uri))
    {
        r.outcome = *page;
        return r;
    }
    const Parts p = Split(nav.uri);
    if (p.scheme == L"http" || p.scheme == L"https")
    {
        if (auto mapped = ResolveMapped(*v, nav.uri))
        {
            const std::wstring& file = mapped->file;
            // The host is mapped, so a missing file is an answer of its own and must not fall
            // through to the default outcome.
            if (file.empty())
            {
                r.outcome.ok = false;
                r.outcome.status = 404;
                r.outcome.error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                return r;
            }
            std::ifstream in(std::filesystem::path(file), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            r.outcome.document = Wide(ss.str());
            r.outcome.title = TitleOf(r.outcome.document);
            return r;
        }
        return r;
    }
    r.external = IsExternalScheme(p.scheme);
    return r;
}

// For callers that must not raise NavigationCompleted within their own call; the completion then
// comes on a later turn, after they have set `v->nav`.
void PostCompleted(const std::shared_ptr<ViewState>& v, UINT64 id, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS error,
                   int http)
{
    PostUi([v, id, ok, error, http] { Completed(v, id, ok, error, http); });
}

// The document commits: source, history, then the rest of the sequence.
void Commit(const std::shared_ptr<ViewState>& v, UINT64 id, const Outcome& o)
{
    if (!Current(v, id))
        return;
    // A reference into `v->nav`, so its last use has to come before SourceChanged is raised: a
    // handler may call StopNavigation, which resets `v->nav`.
    Navigation& nav = *v->nav;
    // A step back or forward only moves the position; the entries on both sides of it stay.
    if (nav.historyTarget >= 0 && nav.historyTarget < static_cast<int>(v->history.size()))
        v->current = nav.historyTarget;
    else if (nav.reload && v->current >= 0)
        ; // the same entry
    else
    {
        // A new page cuts off the entries ahead. With four entries and current at 1, two are kept,
        // the new one is added as the third and current becomes 2.
        if (v->current + 1 < static_cast<int>(v->history.size()))
            v->history.resize(static_cast<size_t>(v->current + 1));
        // The address stands in as the entry's title until SetTitle replaces it a few turns later.
        v->history.push_back({nav.commitUri.value_or(nav.uri), nav.uri, ++g_documentSeq});
        v->current = static_cast<int>(v->history.size()) - 1;
    }
    // The old document's frames go with it.
    DestroyFramesOf(v, true);
    // The wish to be asked belonged to the document just replaced.
    v->asksBeforeLeaving = false;
    v->source = nav.commitUri.value_or(nav.uri);
    v->document = o.ok ? o.document : std::wstring();
    // A page without a title, and an error page, show the address instead.
    const std::wstring title = o.ok ? o.title.value_or(v->source) : v->source;
    const bool errorPage = !o.ok;
    // True marks a new document; the steps within one document pass false.
    auto args = Make<SourceChangedArgs>(true);
    RaiseWith(v, v->sourceChanged, args);
    // The nesting fixes the order: SourceChanged, ContentLoading, HistoryChanged, the title, then
    // NavigationCompleted. Each step posts the next only after its own handlers have returned, and
    // checks Current first because they may have ended the navigation. The outcome is captured by
    // value since the caller's object is gone by then.
    PostUi(
        [v, id, errorPage, title, o]
        {
            if (!Current(v, id))
                return;
            auto loading = Make<ContentLoadingArgs>(errorPage, id);
            RaiseWith(v, v->contentLoading, loading);
            PostUi(
                [v, id, title, o]
                {
                    if (!Current(v, id))
                        return;
                    auto history = Make<EmptyArgs>();
                    RaiseWith(v, v->historyChanged, history);
                    PostUi(
                        [v, id, title, o]
                        {
                            if (!Current(v, id))
                                return;
                            SetTitle(v, title);
                            PostUi(
                                [v, id, o]
                                {
                                    if (!Current(v, id))
                                        return;
                                    Completed(v, id, o.ok, o.ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : o.error,
                                              o.status);
                                });
                        });
                });
        });
}

// Calls itself again after each question it has to ask, with that question marked as answered in a
// copy of the outcome, until nothing is left to ask and the page commits. The certificate comes
// first, then the resource filters, then the choice about the error page.
void Load(const std::shared_ptr<ViewState>& v, UINT64 id, const Outcome& o)
{
    if (!Current(v, id))
        return;
    if (o.certificateError)
    {
        Outcome rest = o;
        // Without this the second pass would raise the same certificate error again.
        rest.certificateError.reset();
        const std::wstring uri = v->nav->uri;
        RaiseCertificateError(v, uri, *o.certificateError,
                              [v, id, rest, status = *o.certificateError](bool proceed)
                              {
                                  if (!Current(v, id))
                                      return;
                                  if (proceed)
                                      Load(v, id, rest);
                                  else
                                      Completed(v, id, false, status, 0);
                              });
        return;
    }
    // The document request itself passes the resource filters first; a
    // response a handler supplies becomes the page.
    const std::wstring uri = v->nav->uri;
    // HTML given with the navigation makes no request, so there is nothing to filter.
    if (!o.resourceChecked && !v->nav->html &&
        FilterMatches(*v, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false))
    {
        Outcome rest = o;
        // Keeps the second pass from offering the request to the handlers again.
        rest.resourceChecked = true;
        RaiseResourceRequest(v, {{"uri", Utf8(uri)}, {"context", 1}, {"source", 1}},
                             [v, id, rest](const json& response) mutable
                             {
                                 if (!Current(v, id))
                                     return;
                                 if (response.is_object())
                                 {
                                     rest.status = response.value("status", 200);
                                     // A supplied response decides success by its status alone:
                                     // 399 still loads as a page, 400 counts as a failure, and a
                                     // missing status counts as 200.
                                     rest.ok = rest.status < 400;
                                     rest.error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                                     rest.document = Wide(response.value("body", std::string()));
                                     rest.title = TitleOf(rest.document);
                                 }
                                 Load(v, id, rest);
                             });
        return;
    }
    // With the built-in error page off, nothing commits: source, history and document stay those
    // of the old page, and only the completion is raised.
    if (!o.ok && !v->settings->flags["IsBuiltInErrorPageEnabled"])
    {
        Completed(v, id, false, o.error, o.status);
        return;
    }
    Commit(v, id, o);
}

// Checks only for a closed view, not Current, because a step within a document has no navigation
// id.
void RaiseHistoryChangedLater(const std::shared_ptr<ViewState>& v)
{
    PostUi(
        [v]
        {
            if (v->closed)
                return;
            auto history = Make<EmptyArgs>();
            RaiseWith(v, v->historyChanged, history);
        });
}

// Used for a change of fragment. It adds a history entry and raises SourceChanged and
// HistoryChanged, but no NavigationStarting or NavigationCompleted.
void SameDocument(const std::shared_ptr<ViewState>& v, const std::wstring& uri)
{
    if (v->closed)
        return;
    // The new entry takes over the document number of the current one, by which
    // IsHistoryStepWithinDocument later knows that a step between the two needs no load.
    const UINT64 document = v->current >= 0 ? v->history[static_cast<size_t>(v->current)].document : 0;
    if (v->current + 1 < static_cast<int>(v->history.size()))
        v->history.resize(static_cast<size_t>(v->current + 1));
    v->history.push_back({uri, v->title, document});
    v->current = static_cast<int>(v->history.size()) - 1;
    v->source = uri;
    auto args = Make<SourceChangedArgs>(false);
    RaiseWith(v, v->sourceChanged, args);
    RaiseHistoryChangedLater(v);
}

// A history step between two entries of one document: no request, so no
// NavigationStarting and no completion; the source changes (when the
// entries' addresses differ) and the history does.
void HistoryStepWithinDocument(const std::shared_ptr<ViewState>& v, int index)
{
    // The index was checked when the step was posted, but the history may have become shorter
    // since.
    if (v->closed || index < 0 || index >= static_cast<int>(v->history.size()))
        return;
    v->current = index;
    // One document, one title: the step leaves it as it is.
    const HistoryEntry& entry = v->history[static_cast<size_t>(index)];
    if (entry.uri != v->source)
    {
        v->source = entry.uri;
        auto args = Make<SourceChangedArgs>(false);
        RaiseWith(v, v->sourceChanged, args);
        // A SourceChanged handler may have closed the view.
        if (v->closed)
            return;
    }
    RaiseHistoryChangedLater(v);
}

// Raises NavigationStarting and acts on the answer. Up to the cancel test `v->nav` is untouched,
// so a cancelled navigation leaves the one before it running.
void Starting(const std::shared_ptr<ViewState>& v, Navigation nav)
{
    if (v->closed)
        return;
    Ref<ICoreWebView2> view = ViewObject(v);
    if (!view)
        return;
    auto f = RaiseNavigationStarting(v, view, nav);
    if (v->closed)
        return;
    ReportStarting(v, nav, *f);
    if (f->result.value("cancel", false))
    {
        PostCompleted(v, nav.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
        return;
    }
    // A navigation that gets under way ends the one before it.
    if (v->nav && v->nav->id != nav.id)
        PostCompleted(v, v->nav->id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    Resolved r = Resolve(v, nav);
    const UINT64 id = nav.id;
    const std::wstring uri = nav.uri;
    if (r.external)
    {
        // The page never changes: the scheme goes to another program (or
        // nowhere), and the navigation ends as aborted.
        v->nav = nav;
        // `v->nav` is set even though no page loads, since Current would otherwise turn these
        // steps away.
        PostUi(
            [v, id, uri]
            {
                if (!Current(v, id))
                    return;
                RaiseExternalScheme(v, uri,
                                    [v, id]
                                    {
                                        if (Current(v, id))
                                            Completed(v, id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
                                                      0);
                                    });
            });
        return;
    }
    // A held navigation drops the outcome resolved above; CompleteHeld brings its own.
    nav.held = HoldAll() || v->holdNavigations;
    v->nav = nav;
    if (nav.held)
    {
        Emit({{"event", "navigationHeld"}, {"view", v->id}, {"navigationId", id}, {"uri", Utf8(uri)}});
        return;
    }
    PostUi([v, id, o = r.outcome] { Load(v, id, o); });
}

} // namespace

// Also called for navigations that are no longer in `v->nav`, such as cancelled or replaced ones:
// they still get their event, but only a matching id clears `v->nav`.
void Completed(const std::shared_ptr<ViewState>& v, UINT64 id, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS error, int http)
{
    if (v->closed)
        return;
    if (v->nav && v->nav->id == id)
    {
        // Cleared before the handlers run, so they find no navigation under way.
        v->nav.reset();
        if (v->engine)
            EngineNavigationEnded(v);
    }
    Ref<ICoreWebView2> view = ViewObject(v);
    // Sent even when the view object is gone. The address is that of the page now showing, so
    // after a cancelled navigation it is still the old page's.
    Emit({{"event", "navigationCompleted"},
          {"view", v->id},
          {"navigationId", id},
          {"ok", ok},
          {"error", static_cast<int>(error)},
          {"uri", Utf8(v->source)}});
    if (!view)
        return;
    auto args = Make<NavigationCompletedArgs>(ok, error, id, http);
    v->navigationCompleted.Raise(view.get(), static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get()));
}

void SetTitle(const std::shared_ptr<ViewState>& v, const std::wstring& title)
{
    // The entry is updated before the test for an unchanged title, since a new entry still carries
    // its address there even when two pages share a title.
    if (v->current >= 0)
        v->history[static_cast<size_t>(v->current)].title = title;
    if (title == v->title)
        return;
    v->title = title;
    auto args = Make<EmptyArgs>();
    RaiseWith(v, v->documentTitleChanged, args);
}

// NavigationStarting for `nav` (a redirect raises it again with the same id).
std::shared_ptr<Fired> RaiseNavigationStarting(const std::shared_ptr<ViewState>& v, const Ref<ICoreWebView2>& view,
                                               const Navigation& nav)
{
    auto f = NewFired("NavigationStarting", v->id);
    f->result["uri"] = Utf8(nav.uri);
    f->result["navigationId"] = nav.id;
    // The args share `f` with the caller, which reads `cancel` from its result once the handlers
    // have returned.
    auto args = Make<NavigationStartingArgs>(f, nav.uri, nav.id, nav.userInitiated, nav.redirected);
    HandlersReturned(f, v->navigationStarting.Raise(view.get(), args.get()));
    return f;
}

// Tells the driver what the handlers decided.
void ReportStarting(const std::shared_ptr<ViewState>& v, const Navigation& nav, const Fired& f)
{
    json message = {{"event", "navigationStarting"},
                    {"view", v->id},
                    {"navigationId", nav.id},
                    {"uri", Utf8(nav.uri)},
                    {"cancelled", f.result.value("cancel", false)}};
    // The key is left out, not set to false, for a first request.
    if (nav.redirected)
        message["redirected"] = true;
    Emit(std::move(message));
}

// The atomic increment gives each call its own id, starting at 1.
UINT64 NextNavigationId()
{
    return ++g_navigationId;
}

namespace
{

// True when both entries carry the same document number. With entries numbered 5, 5 and 6, going
// from the second to the first stays within the document, and going from the third to the second
// loads.
bool IsHistoryStepWithinDocument(const ViewState& v, const Navigation& nav)
{
    const int to = nav.historyTarget;
    if (to < 0 || v.current < 0 || to >= static_cast<int>(v.history.size()) ||
        v.current >= static_cast<int>(v.history.size()))
        return false;
    const UINT64 document = v.history[static_cast<size_t>(v.current)].document;
    // 0 means unknown, so two entries that both have 0 are not taken for one document.
    return document != 0 && v.history[static_cast<size_t>(to)].document == document;
}

} // namespace

// From `p.html#a`, going to `p.html#b` stays in the document. Going to `p.html` has no `#`, and
// going to `p.html#a` again is the same address, so both load anew.
bool IsSameDocument(const ViewState& v, const Navigation& nav)
{
    return !nav.html && !nav.reload && nav.historyTarget < 0 && v.current >= 0 &&
           nav.uri.find(L'#') != std::wstring::npos && WithoutFragment(nav.uri) == WithoutFragment(v.source) &&
           nav.uri != v.source;
}

// Only decides and posts: without an engine, no event is raised before the call returns. The
// checks for one document come first because those steps take no navigation id and do not ask
// before leaving.
HRESULT StartNavigation(const std::shared_ptr<ViewState>& v, Navigation nav)
{
    if (v->engine)
        return EngineNavigate(v, std::move(nav));
    if (IsSameDocument(*v, nav))
    {
        PostUi([v, uri = nav.uri] { SameDocument(v, uri); });
        return S_OK;
    }
    if (IsHistoryStepWithinDocument(*v, nav))
    {
        PostUi([v, index = nav.historyTarget] { HistoryStepWithinDocument(v, index); });
        return S_OK;
    }
    nav.id = NextNavigationId();
    if (v->asksBeforeLeaving)
    {
        // As the engine does: the old document is asked first, and only when
        // the user leaves does the navigation start; when the user stays,
        // nothing more is raised for it.
        PostUi(
            [v, nav]
            {
                if (v->closed)
                    return;
                RaiseEngineScriptDialog(v,
                                        {{"uri", Utf8(v->source)}, {"kind", 3}, {"message", ""}, {"defaultText", ""}},
                                        [v, nav](bool accepted, const std::string&)
                                        {
                                            if (accepted)
                                                Starting(v, nav);
                                        });
            });
        return S_OK;
    }
    PostUi([v, nav] { Starting(v, nav); });
    return S_OK;
}

// Resetting `v->nav` at once makes the steps already posted fail their Current check; the
// completion itself follows on a later turn.
void StopNavigation(const std::shared_ptr<ViewState>& v)
{
    if (v->engine)
    {
        EngineStop(v);
        return;
    }
    if (!v->nav)
        return;
    const UINT64 id = v->nav->id;
    v->nav.reset();
    PostCompleted(v, id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
}

// Returns false when there is no held navigation to redirect.
bool RedirectHeld(const std::shared_ptr<ViewState>& v, const std::wstring& uri)
{
    if (v->closed || !v->nav || !v->nav->held)
        return false;
    // A redirect asks again under the same navigation id; it stays held.
    Navigation nav = *v->nav;
    nav.uri = uri;
    nav.redirected = true;
    // The stored navigation gets the new address at once, so a later Load and Commit use it; only
    // the copy is marked as redirected.
    v->nav->uri = uri;
    PostUi(
        [v, nav]
        {
            if (!Current(v, nav.id))
                return;
            Ref<ICoreWebView2> view = ViewObject(v);
            if (!view)
                return;
            auto f = RaiseNavigationStarting(v, view, nav);
            ReportStarting(v, nav, *f);
            // Checked again after the handlers, since one of them may have stopped this navigation
            // and so already posted its completion.
            if (f->result.value("cancel", false) && Current(v, nav.id))
            {
                v->nav.reset();
                Completed(v, nav.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
            }
        });
    return true;
}

// The given outcome still passes through Load, with its certificate and filter steps. Clearing
// `held` first makes a second call for the same navigation return false.
bool CompleteHeld(const std::shared_ptr<ViewState>& v, const Outcome& outcome)
{
    if (v->closed || !v->nav || !v->nav->held)
        return false;
    v->nav->held = false;
    const UINT64 id = v->nav->id;
    PostUi([v, id, outcome] { Load(v, id, outcome); });
    return true;
}

} // namespace wv

#include "resources.h"

namespace wv
{

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders** v)
{
    if (!v)
        return E_POINTER;
    *v = MakeRequestHeaders(std::make_shared<HeaderList>()).Detach();
    return S_OK;
}

} // namespace wv
