// The view's settings object: documented defaults, every put recorded.
#include "runtime.h"

namespace wv
{

// Builds the default settings and serves them through a COM object that works on a shared
// SettingsValues. Flag accessors are stamped out by a macro and funnel into one getter and one
// setter, which look the flag up by its name. An accepted put changes the shared value first, then
// appends a name and value pair to the put log, and for flags finally calls the change callback.
// Calls are refused once the alive callback returns false, even though the shared values still
// exist.
SettingsValues DefaultSettings()
{
    SettingsValues s;
    s.flags = {
        {"IsScriptEnabled", true},
        {"IsWebMessageEnabled", true},
        {"AreDefaultScriptDialogsEnabled", true},
        {"IsStatusBarEnabled", true},
        {"AreDevToolsEnabled", true},
        {"AreDefaultContextMenusEnabled", true},
        {"AreHostObjectsAllowed", true},
        {"IsZoomControlEnabled", true},
        {"IsBuiltInErrorPageEnabled", true},
        {"AreBrowserAcceleratorKeysEnabled", true},
        {"IsPasswordAutosaveEnabled", false},
        {"IsGeneralAutofillEnabled", true},
        {"IsPinchZoomEnabled", true},
        {"IsSwipeNavigationEnabled", true},
    };
    s.userAgent = DefaultUserAgent();
    return s;
}

namespace
{

// The settings interfaces extend one another version by version, so a single override of each
// method answers a caller holding an older or a newer interface.
class Settings final
    : public Object<Settings, ICoreWebView2Settings6, ICoreWebView2Settings, ICoreWebView2Settings2,
                    ICoreWebView2Settings3, ICoreWebView2Settings4, ICoreWebView2Settings5, ICoreWebView2Settings6>
{
  public:
    static constexpr const char* kKind = "Settings";
    Settings(std::shared_ptr<SettingsValues> v, std::function<bool()> alive,
             std::function<void(const std::string&)> changed)
        : v_(std::move(v)), alive_(std::move(alive)), changed_(std::move(changed))
    {
    }

// The name is stringized, so WV_FLAG(IsScriptEnabled) reads and writes flags["IsScriptEnabled"].
// The compiler does not tie these strings to the table in DefaultSettings: a new flag needs the
// same spelling in both places.
#define WV_FLAG(Name)                                                                                                  \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override                                                         \
    {                                                                                                                  \
        return Get(#Name, value);                                                                                      \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override                                                          \
    {                                                                                                                  \
        return Put(#Name, value);                                                                                      \
    }
    WV_FLAG(IsScriptEnabled)
    WV_FLAG(IsWebMessageEnabled)
    WV_FLAG(AreDefaultScriptDialogsEnabled)
    WV_FLAG(IsStatusBarEnabled)
    WV_FLAG(AreDevToolsEnabled)
    WV_FLAG(AreDefaultContextMenusEnabled)
    WV_FLAG(AreHostObjectsAllowed)
    WV_FLAG(IsZoomControlEnabled)
    WV_FLAG(IsBuiltInErrorPageEnabled)
    WV_FLAG(AreBrowserAcceleratorKeysEnabled)
    WV_FLAG(IsPasswordAutosaveEnabled)
    WV_FLAG(IsGeneralAutofillEnabled)
    WV_FLAG(IsPinchZoomEnabled)
    WV_FLAG(IsSwipeNavigationEnabled)
#undef WV_FLAG

    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override
    {
        if (!alive_())
            return kInvalidState;
        // A result from Failure is returned in place of the value, and the out parameter is then
        // left unwritten.
        if (auto hr = Failure("get_UserAgent"))
            return *hr;
        return OutString(v_->userAgent, value);
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override
    {
        if (!alive_())
            return kInvalidState;
        // Checked before anything is stored, so a put that fails here leaves both the old agent
        // string and the log as they were.
        if (auto hr = Failure("put_UserAgent"))
            return *hr;
        v_->userAgent = Str(value);
        // Logged as UTF-8 from the stored copy, so the log shows what a later get will return. No
        // change callback runs for the user agent; only Put calls it.
        v_->puts.push_back(json::array({"UserAgent", Utf8(v_->userAgent)}));
        return S_OK;
    }

  private:
    HRESULT Get(const char* name, BOOL* value)
    {
        if (!value)
            return E_POINTER;
        if (!alive_())
            return kInvalidState;
        *value = v_->flags[name] ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT Put(const char* name, BOOL value)
    {
        if (!alive_())
            return kInvalidState;
        // The lookup key is the full method name, for example "put_IsZoomControlEnabled".
        // Returning here skips the store, the log entry and the callback together.
        if (auto hr = Failure((std::string("put_") + name).c_str()))
            return *hr;
        // Any nonzero BOOL counts as true: a put of 2 is stored and logged as true, and reads back
        // as TRUE.
        v_->flags[name] = value != FALSE;
        // Puts are logged even when the value does not change, so two equal puts leave two entries
        // in call order.
        v_->puts.push_back(json::array({name, value != FALSE}));
        // Runs last, so a callback that reads the shared values already sees the new one. An empty
        // callback is allowed.
        if (changed_)
            changed_(name);
        return S_OK;
    }

    // Shared with whoever called MakeSettings, so writes made through this object are visible
    // there without copying back.
    std::shared_ptr<SettingsValues> v_;
    std::function<bool()> alive_;
    std::function<void(const std::string&)> changed_;
};

} // namespace

Ref<ICoreWebView2Settings6> MakeSettings(std::shared_ptr<SettingsValues> values, std::function<bool()> alive,
                                         std::function<void(const std::string& name)> changed)
{
    return Make<Settings>(std::move(values), std::move(alive), std::move(changed));
}

} // namespace wv
