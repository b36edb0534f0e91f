// Factories of the runtime's main objects, shared between the sources.
#pragma once

#include "runtime.h"

namespace wv
{

void EnsurePoster();
Ref<ICoreWebView2Environment15> MakeEnvironment(std::wstring userDataFolder);
Ref<ICoreWebView2ControllerOptions> MakeControllerOptions();
// Makes the controller, its window and its view for a finished creation.
Ref<ICoreWebView2Controller> MakeController(std::shared_ptr<ViewState> v);
Ref<ICoreWebView2PrintSettings> MakePrintSettings();
Ref<ICoreWebView2FindOptions> MakeFindOptions();
bool ControllerOptionsInPrivate(ICoreWebView2ControllerOptions* options, std::wstring* profile);

// Window of a view (controller.cpp)
HWND MakeViewWindow(const std::shared_ptr<ViewState>& v);

} // namespace wv
