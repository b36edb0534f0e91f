// The invisible WebView2 view that lends the default profile's cookies to
// "file.fetch" and a printer to "file.pdf", and the Cookie header built from a
// cookie list (also used by the PDF text reader).
#include "files/filetools.h"

#include "core/window.h"

#include <WebView2.h>

#include <memory>

namespace app
{

// Joins a browser cookie list into one header value and creates the unseen view for callers that
// need a browser without a tab. Both report failure through their result rather than by throwing:
// the header comes back empty, and the view's callback gets a null controller with an error text.
// That callback may run before CreateHidden returns, so callers must have their state ready first.
std::string CookieHeader(HRESULT result, ICoreWebView2CookieList* list)
{
    std::string header;
    UINT count = 0;
    if (FAILED(result) || !list || FAILED(list->get_Count(&count)))
        return header;
    for (UINT i = 0; i < count; ++i)
    {
        Ptr<ICoreWebView2Cookie> cookie;
        if (FAILED(list->GetValueAtIndex(i, cookie.put())) || !cookie)
            continue;
        wchar_t* rawName = nullptr;
        wchar_t* rawValue = nullptr;
        cookie->get_Name(&rawName);
        cookie->get_Value(&rawValue);
        const std::string name = Take(rawName);
        const std::string value = Take(rawValue);
        // A line break inside a cookie would end the Cookie line and start another header, so that
        // cookie is dropped and the rest are kept.
        if ((name + value).find_first_of("\r\n") != std::string::npos)
            continue;
        // The separator goes before every pair but the first: a=1 and b=2 give "a=1; b=2".
        if (!header.empty())
            header += "; ";
        header += name + "=" + value;
    }
    return header;
}

void CreateHidden(int window, std::function<void(Ptr<ICoreWebView2Controller>, std::string)> done)
{
    HWND parent = WindowHwnd(window);
    if (!parent)
        parent = WindowHwnd(PrimaryWindow());
    ICoreWebView2Environment* env = Env();  // borrowed
    if (!parent || !env)
        return done(Ptr<ICoreWebView2Controller>(), "준비 중");
    // Shared by the completion handler and the failure path below, so that done is called at most
    // once.
    auto answered = std::make_shared<bool>(false);
    // done is moved from here on and must be reached through shared.
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    const HRESULT hr = env->CreateCoreWebView2Controller(
        parent, Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [answered, shared](HRESULT result, ICoreWebView2Controller* controller) {
                        if (*answered)
                            return S_OK;
                        *answered = true;
                        if (FAILED(result) || !controller)
                        {
                            (*shared)(Ptr<ICoreWebView2Controller>(), "웹뷰를 만들지 못함");
                            return S_OK;
                        }
                        controller->put_IsVisible(FALSE);
                        controller->put_Bounds(RECT{0, 0, 794, 1123});
                        (*shared)(Ptr<ICoreWebView2Controller>::Share(controller), "");
                        return S_OK;
                    }));
    // A call that fails outright may never run the handler, so the caller is answered here.
    if (FAILED(hr) && !*answered)
    {
        *answered = true;
        (*shared)(Ptr<ICoreWebView2Controller>(), "웹뷰를 만들지 못함");
    }
}

}  // namespace app
