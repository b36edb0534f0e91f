// Objects not offered yet.
#include "objects.h"

namespace wv
{
// Each factory here returns null, and PrintToPdfFile returns E_NOTIMPL without calling the
// completion handler it was given, so a caller has to check the result before using it.
Ref<ICoreWebView2CookieManager> MakeCookieManager(std::shared_ptr<ViewState>) { return nullptr; }
Ref<ICoreWebView2Profile> MakeProfile(std::shared_ptr<ViewState>) { return nullptr; }
Ref<ICoreWebView2Find> MakeFind(std::shared_ptr<ViewState>) { return nullptr; }
Ref<ICoreWebView2PrintSettings> MakePrintSettings() { return nullptr; }
Ref<ICoreWebView2FindOptions> MakeFindOptions() { return nullptr; }
HRESULT PrintToPdfFile(const std::shared_ptr<ViewState>&, const std::wstring&, ICoreWebView2PrintSettings*,
                       ICoreWebView2PrintToPdfCompletedHandler*)
{
    return E_NOTIMPL;
}
}  // namespace wv
