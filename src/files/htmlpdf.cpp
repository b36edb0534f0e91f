// "file.pdf": HTML from the UI printed to a PDF in Downloads. The HTML is
// loaded into a hidden view with scripts off, printed by the runtime to a
// temporary file, read back and saved as a generated file. The view loads
// nothing but the given document: HTML from the UI must not be able to send
// the user's cookies anywhere.
#include "files/filetools.h"

#include "core/window.h"

#include <WebView2.h>

#include <memory>

namespace app
{

namespace
{

constexpr std::uint64_t kMaxNameUnits = 200;
constexpr std::uint64_t kMaxHtmlUnits = 4194304;
// The runtime's documented limit for a document loaded from a string.
constexpr std::size_t kMaxHtmlBytes = 2097152;
constexpr std::uint32_t kLoadLimitMs = 20000;
constexpr std::uint32_t kPrintLimitMs = 60000;
constexpr char kNotMade[] = "PDF 를 만들지 못함";
constexpr char kTimedOut[] = "실패: 시간 초과";

struct PdfJob
{
    Call call;
    int window = 0;
    std::string name;
    Ptr<ICoreWebView2Controller> controller;
    Ptr<ICoreWebView2> view;
    bool started = false;
    bool done = false;
    std::wstring temporary;
    Ptr<ICoreWebView2Deferral> held; // a request that could not be refused, never let go
};

using JobRef = std::shared_ptr<PdfJob>;

void PdfEnd(const JobRef& job, const std::string& error, const std::string* bytes)
{
    if (job->done)
        return;
    job->done = true;
    if (job->controller)
        job->controller->Close();
    job->view.reset();
    job->controller.reset();
    if (!job->temporary.empty())
        DeleteFileW(job->temporary.c_str());
    if (!error.empty())
        return job->call.fail(error);
    try
    {
        job->call.ok(SaveGenerated(job->window, bytes ? *bytes : std::string(), job->name));
    }
    catch (const BridgeError& e)
    {
        job->call.fail(e.what());
    }
    catch (const std::exception& e)
    {
        job->call.fail(std::string("실패: ") + e.what());
    }
}

// Schedules fn for later; a scheduler that cannot start ends the job instead
// of leaving the request unanswered.
void DeferOrEnd(const JobRef& job, std::function<void()> fn)
{
    try
    {
        Defer(std::move(fn));
    }
    catch (const std::exception&)
    {
        PdfEnd(job, kNotMade, nullptr);
    }
}

void AfterOrEnd(const JobRef& job, std::uint32_t ms, std::function<void()> fn)
{
    try
    {
        After(ms, std::move(fn));
    }
    catch (const std::exception&)
    {
        PdfEnd(job, kNotMade, nullptr);
    }
}

bool Loadable(const std::string& uri)
{
    return uri.starts_with("data:") || uri == "about:blank";
}

void Print(const JobRef& job)
{
    if (job->done)
        return;
    const Ptr<ICoreWebView2_7> view7 = Try<ICoreWebView2_7>(job->view);
    if (!view7)
        return PdfEnd(job, kNotMade, nullptr);
    Ptr<ICoreWebView2PrintSettings> settings;
    if (const Ptr<ICoreWebView2Environment6> env6 = Try<ICoreWebView2Environment6>(Env()))
        if (SUCCEEDED(env6->CreatePrintSettings(settings.put())) && settings)
            settings->put_ShouldPrintBackgrounds(TRUE);
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        return PdfEnd(job, kNotMade, nullptr);
    job->temporary = std::wstring(folder, n) + L"zelt-" + W(RandomHex(16)) + L".pdf";
    const HRESULT hr = view7->PrintToPdf(
        job->temporary.c_str(), settings.get(),
        Handler<ICoreWebView2PrintToPdfCompletedHandler>([job](HRESULT error, BOOL success) {
            if (job->done)
            {
                // The job ended first (time limit): the file written since
                // then is nobody's.
                DeleteFileW(job->temporary.c_str());
                return S_OK;
            }
            auto bytes = std::make_shared<std::string>();
            const bool ok = SUCCEEDED(error) && success && ReadAll(job->temporary, *bytes);
            DeferOrEnd(job, [job, ok, bytes] { PdfEnd(job, ok ? "" : kNotMade, bytes.get()); });
            return S_OK;
        }));
    if (FAILED(hr))
        return PdfEnd(job, kNotMade, nullptr);
    // A print that never completes would hold the hidden view for good.
    AfterOrEnd(job, kPrintLimitMs, [job] { PdfEnd(job, kTimedOut, nullptr); });
}

void Load(const JobRef& job, const std::wstring& html)
{
    ICoreWebView2* view = job->view.get();
    Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings)
        settings->put_IsScriptEnabled(FALSE);

    EventRegistrationToken token{};
    view->add_NavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                         wchar_t* uri = nullptr;
                                         args->get_Uri(&uri);
                                         if (!Loadable(Take(uri)))
                                             args->put_Cancel(TRUE);
                                         return S_OK;
                                     }),
                                 &token);
    // Subresources and frames too: every request but the document's own
    // data: and about:blank is answered here and never reaches the network.
    // Without source kinds a filter sees the requests of documents only, so
    // workers' requests are named too where the view can.
    if (const Ptr<ICoreWebView2_22> view22 = Try<ICoreWebView2_22>(view))
        view22->AddWebResourceRequestedFilterWithRequestSourceKinds(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    else
        view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(Handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                       [job](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                           Ptr<ICoreWebView2WebResourceRequest> request;
                                           wchar_t* uri = nullptr;
                                           if (SUCCEEDED(args->get_Request(request.put())) && request)
                                               request->get_Uri(&uri);
                                           if (Loadable(Take(uri)))
                                               return S_OK;
                                           Ptr<ICoreWebView2WebResourceResponse> refused;
                                           if (ICoreWebView2Environment* env = Env())
                                               env->CreateWebResourceResponse(nullptr, 403, L"Forbidden", L"",
                                                                              refused.put());
                                           if (refused && SUCCEEDED(args->put_Response(refused.get())))
                                               return S_OK;
                                           // A request that cannot be refused must still not go out:
                                           // it is held (the deferral is never completed) and the
                                           // job ends, closing the view with it.
                                           args->GetDeferral(job->held.put());
                                           PdfEnd(job, kNotMade, nullptr);
                                           return S_OK;
                                       }),
                                   &token);
    view->add_NavigationCompleted(Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [job](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                          if (job->started || job->done)
                                              return S_OK;
                                          job->started = true;
                                          DeferOrEnd(job, [job] { Print(job); });
                                          return S_OK;
                                      }),
                                  &token);

    if (FAILED(view->NavigateToString(html.c_str())))
        return PdfEnd(job, kNotMade, nullptr);
    AfterOrEnd(job, kLoadLimitMs, [job] {
        if (!job->started)
            PdfEnd(job, kTimedOut, nullptr);
    });
}

}  // namespace

void FilePdf(Call& call)
{
    std::string name = StrC(call.args, "name", kMaxNameUnits);
    const std::string html = StrC(call.args, "html", kMaxHtmlUnits);
    if (html.size() > kMaxHtmlBytes)
        throw BridgeError("html 길이 오류");
    if (name.size() <= 3 || CompareStringOrdinal(W(name.substr(name.size() - 4)).c_str(), -1, L".pdf", -1, TRUE) !=
                                CSTR_EQUAL)
        name += ".pdf";

    auto job = std::make_shared<PdfJob>();
    job->call = call;
    job->window = call.window;
    job->name = name;
    CreateHidden(call.window, [job, html = W(html)](Ptr<ICoreWebView2Controller> controller, std::string error) {
        if (!controller)
            return PdfEnd(job, error, nullptr);
        controller->get_CoreWebView2(job->view.put());
        job->controller = std::move(controller);
        if (!job->view)
            return PdfEnd(job, kNotMade, nullptr);
        Load(job, html);
    });
}

}  // namespace app
