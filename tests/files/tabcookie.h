// Puts a cookie into a tab's cookie jar (its profile's), as the page's site
// would have set it.
#pragma once

#include "core/com.h"
#include "tabs/tabs.h"

#include <WebView2.h>

#include <string>

namespace zt
{

// False when the tab, its cookie manager or the cookie could not be had.
inline bool SetTabCookie(const std::string& tab, const std::string& name, const std::string& value,
                         const std::string& host)
{
    const app::Ptr<ICoreWebView2_2> view = app::Try<ICoreWebView2_2>(app::TabCore(tab));
    app::Ptr<ICoreWebView2CookieManager> cookies;
    app::Ptr<ICoreWebView2Cookie> cookie;
    return view && SUCCEEDED(view->get_CookieManager(cookies.put())) && cookies &&
           SUCCEEDED(cookies->CreateCookie(app::W(name).c_str(), app::W(value).c_str(), app::W(host).c_str(), L"/",
                                           cookie.put())) &&
           SUCCEEDED(cookies->AddOrUpdateCookie(cookie.get()));
}

}  // namespace zt
