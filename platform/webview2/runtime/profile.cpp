// The profile (browsing data) and find in page.
#include "args.h"
#include "engine.h"
#include "objects.h"

namespace wv
{

// Serves a view's profile object and its find in page. The three clearing calls of a profile meet
// in one helper, which journals the request and then either passes it to the engine or empties the
// view's cookie jar on a later turn. Find objects hold no matches of their own: those of one view
// share a single state, looked up by the view's number. Starting a find records its options and
// searches nothing; the match count comes from the test through SetFindMatches, and stepping moves
// the active index within that count, so it does nothing until matches have been set.
std::wstring JarOf(const ViewState& v);
void ClearJar(const std::wstring& jar);

namespace
{

class Profile final : public Object<Profile, ICoreWebView2Profile2, ICoreWebView2Profile, ICoreWebView2Profile2>
{
  public:
    static constexpr const char* kKind = "Profile";
    explicit Profile(std::shared_ptr<ViewState> v) : v_(std::move(v)) {}
    HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* out) override
    {
        // An unnamed profile answers as "Default", here and in the path below, so both getters
        // must use the same fallback.
        return OutString(v_->profileName.empty() ? L"Default" : v_->profileName, out);
    }
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* out) override
    {
        return OutValue<BOOL>(v_->inPrivate, out);
    }
    HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR* out) override
    {
        // The path is relative: a view without a profile name gives EBWebView\Default, one named
        // Work gives EBWebView\Work.
        return OutString(L"EBWebView\\" + (v_->profileName.empty() ? std::wstring(L"Default") : v_->profileName), out);
    }
    WV_TEXT_PROPERTY(DefaultDownloadFolderPath, downloads_)
    WV_PROPERTY(PreferredColorScheme, COREWEBVIEW2_PREFERRED_COLOR_SCHEME, scheme_)
    HRESULT STDMETHODCALLTYPE ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                                                ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override
    {
        return Clear(static_cast<unsigned>(kinds), false, 0, 0, handler);
    }
    HRESULT STDMETHODCALLTYPE
    ClearBrowsingDataInTimeRange(COREWEBVIEW2_BROWSING_DATA_KINDS kinds, double start, double end,
                                 ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override
    {
        return Clear(static_cast<unsigned>(kinds), true, start, end, handler);
    }
    HRESULT STDMETHODCALLTYPE ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override
    {
        // Sets the low sixteen bits, which include the three kinds that Clear tests before
        // emptying the jar.
        return Clear(0xffffu, false, 0, 0, handler);
    }

  private:
    // Common end of the three clearing calls. A closed view or an armed immediate failure returns
    // before anything is journalled; after that the call itself succeeds, and the handler, which
    // may be null, learns the result later.
    HRESULT Clear(unsigned kinds, bool ranged, double start, double end,
                  ICoreWebView2ClearBrowsingDataCompletedHandler* handler)
    {
        WV_LIVE("ClearBrowsingData");
        Emit({{"event", "clearBrowsingData"}, {"view", v_->id}, {"kinds", kinds}, {"start", start}, {"end", end}});
        auto h = Ref<ICoreWebView2ClearBrowsingDataCompletedHandler>::Share(handler);
        // Taken once, since asking counts the armed failure down. A value here also keeps an
        // engine view away from its engine, so a clearing that is to fail leaves the data in
        // place.
        const auto late = AsyncFailure("ClearBrowsingData");
        if (v_->engine && !late)
        {
            // The engine's own data (engine_browsing_data.cpp).
            EngineClearBrowsingData(v_, kinds, ranged, start, end,
                                    [h](HRESULT hr)
                                    {
                                        if (h)
                                            h->Invoke(hr);
                                    });
            return S_OK;
        }
        // The jar's name is worked out now and captured by value, so the posted task doesn't need
        // the view.
        const std::wstring jar = JarOf(*v_);
        PostUi(
            [h, late, kinds, jar]
            {
                // Only kinds that cover cookies touch the jar: a request for the disk cache alone
                // completes with S_OK and leaves it as it was.
                if (!late &&
                    (kinds & (COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES | COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_SITE |
                              COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_PROFILE)))
                    ClearJar(jar);
                if (h)
                    h->Invoke(late ? *late : S_OK);
            });
        return S_OK;
    }

    // Shared ownership keeps the record readable through this object even after the view has
    // closed.
    std::shared_ptr<ViewState> v_;
    std::wstring downloads_;
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme_ = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
};

class FindOptions final : public Object<FindOptions, ICoreWebView2FindOptions, ICoreWebView2FindOptions>
{
  public:
    static constexpr const char* kKind = "FindOptions";
    WV_TEXT_PROPERTY(FindTerm, term_)
    WV_PROPERTY(IsCaseSensitive, BOOL, caseSensitive_)
    WV_PROPERTY(ShouldHighlightAllMatches, BOOL, highlight_)
    WV_PROPERTY(ShouldMatchWord, BOOL, word_)
    WV_PROPERTY(SuppressDefaultFindDialog, BOOL, suppress_)
    json Json() const
    {
        // A copy of the values as they stand, so changing the options object after Start does not
        // alter what was recorded.
        return {{"term", Utf8(term_)},
                {"caseSensitive", caseSensitive_},
                {"highlightAll", highlight_},
                {"matchWord", word_},
                {"suppressDialog", suppress_}};
    }

  private:
    std::wstring term_;
    bool caseSensitive_ = false, highlight_ = true, word_ = false, suppress_ = false;
};

} // namespace

// Find state of a view; matches are what the test says the page holds.
struct FindState
{
    // Counts from 1; -1 means that no match is active.
    INT32 active = -1;
    INT32 count = 0;
    Handlers<ICoreWebView2FindActiveMatchIndexChangedEventHandler> activeChanged;
    Handlers<ICoreWebView2FindMatchCountChangedEventHandler> countChanged;
    json options;
};

namespace
{

// Keyed by view number. Every Find made for a view gets the same state, so handlers added through
// one object are raised for steps made through another.
std::map<int, std::shared_ptr<FindState>> g_find;

class Find final : public Object<Find, ICoreWebView2Find, ICoreWebView2Find>
{
  public:
    static constexpr const char* kKind = "Find";
    Find(std::shared_ptr<ViewState> v, std::shared_ptr<FindState> s) : v_(std::move(v)), s_(std::move(s)) {}
    HRESULT STDMETHODCALLTYPE get_ActiveMatchIndex(INT32* v) override { return OutValue(s_->active, v); }
    HRESULT STDMETHODCALLTYPE get_MatchCount(INT32* v) override { return OutValue(s_->count, v); }
    WV_EVENT_PAIR(ActiveMatchIndexChanged, ICoreWebView2FindActiveMatchIndexChangedEventHandler, s_->activeChanged)
    WV_EVENT_PAIR(MatchCountChanged, ICoreWebView2FindMatchCountChangedEventHandler, s_->countChanged)
    HRESULT STDMETHODCALLTYPE Start(ICoreWebView2FindOptions* options,
                                    ICoreWebView2FindStartCompletedHandler* handler) override
    {
        WV_LIVE("Find.Start");
        if (!options)
            return E_INVALIDARG;
        // Kept in the shared state as well as journalled; the count and the active index stay as
        // they were.
        s_->options = static_cast<FindOptions*>(options)->Json();
        Emit({{"event", "findStart"}, {"view", v_->id}, {"options", s_->options}});
        const auto late = AsyncFailure("Find.Start");
        auto h = Ref<ICoreWebView2FindStartCompletedHandler>::Share(handler);
        // Goes through PostForView, so the completion is dropped if the view closes before its
        // turn comes.
        PostForView(v_,
                    [h, hr = late ? *late : S_OK]
                    {
                        if (h)
                            h->Invoke(hr);
                    });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindNext() override { return Step(+1); }
    HRESULT STDMETHODCALLTYPE FindPrevious() override { return Step(-1); }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        Emit({{"event", "findStop"}, {"view", v_->id}});
        // Back to the state of a view that has no matches; neither change event is raised here.
        s_->active = -1;
        s_->count = 0;
        return S_OK;
    }

  private:
    // Moves the active match by one, +1 or -1, and posts ActiveMatchIndexChanged. Without matches
    // it succeeds and raises nothing.
    HRESULT Step(int by)
    {
        if (s_->count <= 0)
            return S_OK;
        // Wraps around at either end; indexes count from 1.
        int next = s_->active < 1 ? (by > 0 ? 1 : s_->count) : s_->active + by;
        // With 3 matches, going on from 3 gives 4, which becomes 1; going back from 1 gives 0,
        // which becomes 3. With no active match, forward starts at 1 and backward at 3.
        if (next > s_->count)
            next = 1;
        if (next < 1)
            next = s_->count;
        s_->active = next;
        // The task holds references to both the state and this object, so they outlive a caller
        // that releases its Find before the event is raised. Handlers read the index at that time:
        // after two quick steps both events see the second index.
        auto s = s_;
        Ref<ICoreWebView2Find> self = Ref<ICoreWebView2Find>::Share(this);
        PostUi(
            [s, self]
            {
                auto a = Make<EmptyArgs>();
                s->activeChanged.Raise(self.get(), static_cast<IUnknown*>(a.get()));
            });
        return S_OK;
    }

    std::shared_ptr<ViewState> v_;
    std::shared_ptr<FindState> s_;
};

} // namespace

Ref<ICoreWebView2Profile> MakeProfile(std::shared_ptr<ViewState> v)
{
    return Make<Profile>(std::move(v));
}

Ref<ICoreWebView2Find> MakeFind(std::shared_ptr<ViewState> v)
{
    // Creates the entry on first use, so it doesn't matter whether the program asks for the Find
    // object or the test sets matches first.
    auto& s = g_find[v->id];
    if (!s)
        s = std::make_shared<FindState>();
    return Make<Find>(std::move(v), s);
}

Ref<ICoreWebView2FindOptions> MakeFindOptions()
{
    return Make<FindOptions>();
}

// The page holds `count` matches now (test-driven); raises MatchCountChanged
// and makes the first match active.
std::string SetFindMatches(const std::shared_ptr<ViewState>& v, int count)
{
    auto& s = g_find[v->id];
    if (!s)
        s = std::make_shared<FindState>();
    // Both values are in place before either event is raised, so a handler that asks for the count
    // or the index gets the new one. A count of 5 makes match 1 active; a count of 0 gives -1.
    s->count = count;
    s->active = count > 0 ? 1 : -1;
    // Finds the same map entry, so this new object, passed to handlers as the sender, reports the
    // state just set.
    Ref<ICoreWebView2Find> find = MakeFind(v);
    auto a = Make<EmptyArgs>();
    s->countChanged.Raise(find.get(), static_cast<IUnknown*>(a.get()));
    s->activeChanged.Raise(find.get(), static_cast<IUnknown*>(a.get()));
    return {};
}

} // namespace wv
