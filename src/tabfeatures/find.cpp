// "tab.find" and "tab.findClear": the runtime's find in page. A repeated
// request for the tab's current text steps through the matches; any other
// text starts a new search, answered once the runtime has counted.
#include "tabfeatures/pagetools.h"

#include "core/window.h"
#include "tabs/tabs.h"

#include <memory>

namespace app::tb
{

namespace
{

// Grace period after a successful start in which a count change may still arrive. When none does,
// the timer answers with whatever count the find object then reports.
constexpr std::uint32_t kCountWaitMs = 1500;
// The runtime gives no limit for its start completion; a request must not
// stay open for ever when it never comes.
constexpr std::uint32_t kStartWaitMs = 5000;

// One new search, shared by its handlers and timers.
struct St
{
    // The tab's document when the search started: a search counted after a
    // navigation belongs to a page that is gone and never becomes current.
    std::uint64_t document = 0;
    // A count change may arrive before the start completion. This flag remembers it, so the
    // completion handler can answer at once instead of waiting for another one.
    bool countChanged = false;
    bool started = false;
    // The count handler, the start completion and both timers compete to answer the call. The
    // first to get there sets this through Settle, and the others then return without answering
    // again.
    bool done = false;
    EventRegistrationToken token{};
    std::uint64_t waitTimer = 0;
    std::uint64_t startTimer = 0;
    // Owning reference, so the matches can still be read after the tab record has gone.
    Ptr<ICoreWebView2Find> find;
};

// Null when the view lacks the needed interface or the getter fails, so callers test only the
// pointer.
Ptr<ICoreWebView2Find> FindObject(Tab* tab)
{
    Ptr<ICoreWebView2Find> find;
    if (auto v28 = Try<ICoreWebView2_28>(tab->webview))
        (void)v28->get_Find(find.put());
    return find;
}

json Matches(ICoreWebView2Find* find)
{
    INT32 count = 0;
    (void)find->get_MatchCount(&count);
    // The count stays 0 if the read fails, and a negative one is reported as none: -1 gives found
    // false and matches 0.
    const int matches = count < 1 ? 0 : count;
    return json{{"found", matches > 0}, {"matches", matches}};
}

// Ends the search's bookkeeping without answering; the caller does that. Removing the count
// handler also breaks a reference cycle, since the find object holds the handler, the handler
// holds this state and the state holds the find object.
void Settle(const std::shared_ptr<St>& st)
{
    st->done = true;
    CancelTimer(st->waitTimer);
    CancelTimer(st->startTimer);
    st->waitTimer = st->startTimer = 0;
    (void)st->find->remove_MatchCountChanged(st->token);
}

void Finish(const std::shared_ptr<St>& st, const std::string& tabId, const std::string& text, const Call& call)
{
    if (st->done)
        return;
    Settle(st);
    // The tab is looked up again because it may have gone since the start. If its document number
    // went from 4 to 5 meanwhile, the call is still answered, but the next request for the same
    // text starts a new search.
    if (Tab* tab = FindTab(tabId); tab && tab->document == st->document)
    {
        tab->findText = text;
        tab->findActive = true;
    }
    call.ok(Matches(st->find.get()));
}

void Fail(const std::shared_ptr<St>& st, const Call& call)
{
    if (st->done)
        return;
    Settle(st);
    call.fail("실패: 찾기");
}

} // namespace

void FindTextW(Call& call)
{
    Tab* tab = GetTab(call);
    // The answer comes even when the tab goes meanwhile: the waits below
    // bound it, and the matches so far are the answer.
    ReleaseCall(tab, call);
    const std::string text = S16(call.args, "text", 1000, 1);
    const bool backwards = Bool(call.args, "backwards", false);
    Ptr<ICoreWebView2Find> find = FindObject(tab);
    if (!find)
        throw BridgeError("찾기를 쓸 수 없습니다");

    // The comparison is exact although the search ignores case: after "cat", a request for "Cat"
    // starts over. Stepping needs no wait, as the count is read straight from the existing search.
    if (tab->findActive && tab->findText == text)
    {
        (void)(backwards ? find->FindPrevious() : find->FindNext());
        call.ok(Matches(find.get()));
        return;
    }

    Ptr<ICoreWebView2FindOptions> options;
    if (auto env15 = Try<ICoreWebView2Environment15>(Env()))
        (void)env15->CreateFindOptions(options.put());
    if (!options)
        throw BridgeError("찾기를 쓸 수 없습니다");
    (void)options->put_FindTerm(W(text).c_str());
    (void)options->put_IsCaseSensitive(FALSE);
    (void)options->put_ShouldHighlightAllMatches(TRUE);
    (void)options->put_ShouldMatchWord(FALSE);
    (void)options->put_SuppressDefaultFindDialog(TRUE);

    // Shared ownership is needed because the handlers and timers run after this function has
    // returned.
    auto st = std::make_shared<St>();
    st->find = std::move(find);
    st->document = tab->document;
    const std::string tabId = tab->id;
    (void)st->find->add_MatchCountChanged(Handler<ICoreWebView2FindMatchCountChangedEventHandler>(
                                              [st, tabId, text, call](ICoreWebView2Find*, IUnknown*)
                                              {
                                                  st->countChanged = true;
                                                  if (st->started)
                                                      Finish(st, tabId, text, call);
                                                  return S_OK;
                                              }),
                                          &st->token);
    // Armed before Start, so that the completion handler finds a timer id to cancel however early
    // it runs.
    st->startTimer = After(kStartWaitMs,
                           [st, call]
                           {
                               st->startTimer = 0;
                               Fail(st, call);
                           });
    const HRESULT hr = st->find->Start(options.get(), Handler<ICoreWebView2FindStartCompletedHandler>(
                                                          [st, tabId, text, call](HRESULT result)
                                                          {
                                                              // A completion that comes after the start timeout
                                                              // must not arm a wait timer for a call already
                                                              // answered.
                                                              if (st->done)
                                                                  return S_OK;
                                                              if (FAILED(result))
                                                              {
                                                                  Fail(st, call);
                                                                  return S_OK;
                                                              }
                                                              st->started = true;
                                                              CancelTimer(st->startTimer);
                                                              st->startTimer = 0;
                                                              // With a completion at 200 ms and no count change,
                                                              // the answer comes at about 1700 ms; a count change
                                                              // in between brings it forward.
                                                              if (st->countChanged)
                                                                  Finish(st, tabId, text, call);
                                                              else
                                                                  st->waitTimer =
                                                                      After(kCountWaitMs,
                                                                            [st, tabId, text, call]
                                                                            {
                                                                                st->waitTimer = 0;
                                                                                Finish(st, tabId, text, call);
                                                                            });
                                                              return S_OK;
                                                          }));
    // If the completion handler has already answered, throwing here would report a second result
    // for the same call.
    if (FAILED(hr) && !st->done)
    {
        Settle(st);
        throw BridgeError("실패: 찾기");
    }
}

void FindClear(Call& call)
{
    Tab* tab = GetTab(call);
    // Both fields are reset before the find object is requested, so the next "tab.find" starts a
    // new search even when there was nothing to stop.
    tab->findActive = false;
    tab->findText.clear();
    if (Ptr<ICoreWebView2Find> find = FindObject(tab))
        (void)find->Stop();
    call.ok();
}

} // namespace app::tb
