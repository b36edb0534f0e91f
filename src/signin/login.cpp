// The platform account's interactive sign-in: "account.signIn" opens a small
// native pop-up window with a WebView2 view of its own on the sign-in
// server's authorization page (OAuth 2.0 authorization code with PKCE). The
// redirect back names a loopback port that is only reserved, never served:
// the pop-up's navigation handler catches it before it loads (callback.cpp).
//
// Threads: everything here runs on the UI thread; g_login and g_attempt need
// no lock. Handlers and timers carry the login id and look the login up
// again, so a late one of an ended sign-in does nothing.
#include "signin/account.h"

#include "core/secret.h"
#include "core/window.h"
#include "tabs/tabs.h"
#include "tabs/timers.h"

#include <ws2tcpip.h>

namespace app::account
{

namespace
{

constexpr wchar_t kClass[] = L"ZELTAccountLogin";
constexpr wchar_t kTitle[] = L"라스벤 로그인";
// Ten minutes for the whole sign-in, counted by the timer that SignIn starts.
constexpr std::uint32_t kTimeoutMs = 600000;

// At most one sign-in is pending. Finish is the one place that empties this.
std::unique_ptr<Login> g_login;
// Goes up by one for each sign-in and becomes its id, by which late handlers notice that theirs
// has been replaced.
std::int32_t g_attempt = 0;

// False for a window whose sign-in has ended. Finish empties g_login first, so the WM_DESTROY of a
// window it closes does not lead back into Finish.
bool IsPendingPopup(HWND window)
{
    return g_login && g_login->popup && g_login->popup->window == window;
}

// Lowers ASCII letters only, independent of the locale. A text shorter than count comes back
// whole.
std::string LowerPrefix(std::string_view text, std::size_t count)
{
    std::string s(text.substr(0, count));
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The popup's controller and view go; the window stays.
void ReleaseView(Popup& popup)
{
    // Close runs while the references are still held. A popup whose controller never arrived
    // passes through unharmed.
    if (popup.controller)
        popup.controller->Close();
    popup.view.reset();
    popup.controller.reset();
}

// Exceptions must not travel through a window procedure into the system, so they are logged here
// and the message falls through to DefWindowProcW.
LRESULT CALLBACK PopupProc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    try
    {
        switch (message)
        {
        case WM_CLOSE:
            // Destroying the window sends WM_DESTROY to this same procedure, where the sign-in is
            // cancelled.
            UniqueWindow(window).reset();
            return 0;
        case WM_DESTROY:
            if (IsPendingPopup(window))
            {
                Popup& popup = *g_login->popup;
                // The handle is about to become invalid; OnController and OpenPopup take a null
                // window as closed.
                popup.window = nullptr;
                if (!popup.closed)
                {
                    // Set before Finish runs, so that ClosePopup returns at once and does not
                    // queue a second teardown.
                    popup.closed = true;
                    ReleaseView(popup);
                }
                // Closing the window by hand counts as a cancel. With done set, the login is left
                // pending instead.
                if (!g_login->done)
                    Finish("로그인 취소");
            }
            return 0;
        case WM_SIZE:
            // The view does not follow its parent's size by itself. Until the controller exists
            // there is nothing to resize, and OnController sets the first bounds.
            if (IsPendingPopup(window) && g_login->popup->controller)
            {
                RECT rc{};
                GetClientRect(window, &rc);
                g_login->popup->controller->put_Bounds(rc);
            }
            return 0;
        case WM_SETFOCUS:
            // Passes the keyboard focus from the frame on to the page, which would otherwise not
            // receive typing.
            if (IsPendingPopup(window) && g_login->popup->controller)
                g_login->popup->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        default:
            break;
        }
    }
    catch (const std::exception& e)
    {
        Log(std::string("account popup: ") + e.what());
    }
    return DefWindowProcW(window, message, wp, lp);
}

// Creates the pop-up centred over its owner and shows it. Returns null on failure, which SignIn
// reports through Finish.
HWND CreatePopupWindow(int windowId)
{
    static bool registered = false;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registered)
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PopupProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kClass;
        // An existing class counts as registered. After any other failure the flag stays false and
        // the next sign-in tries again.
        registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    HWND owner = WindowHwnd(windowId); // borrowed
    // The window that asked may be gone by now, because SignIn runs from a timer.
    if (!owner)
        owner = WindowHwnd(PrimaryWindow());
    const UINT dpi = owner ? GetDpiForWindow(owner) : GetDpiForSystem();
    // The sizes are meant for 96 dpi and scaled from there: at 144 dpi, 480 by 680 becomes 720 by
    // 1020.
    const int width = MulDiv(480, static_cast<int>(dpi), 96);
    const int height = MulDiv(680, static_cast<int>(dpi), 96);
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    RECT r{};
    // A minimised owner has no useful position; the system then places the pop-up.
    if (owner && !IsIconic(owner) && GetWindowRect(owner, &r))
    {
        // Half the difference in size is added to the owner's edge: an owner from 100 to 1300 and
        // a width of 480 give 100 + 360 = 460.
        x = r.left + ((r.right - r.left) - width) / 2;
        y = r.top + ((r.bottom - r.top) - height) / 2;
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &mi))
        {
            const RECT& work = mi.rcWork;
            // Keeps the pop-up inside the work area: with an area from 0 to 1920 and a width of
            // 480, an x of 1700 becomes 1440. The inner max is for an area narrower than the
            // pop-up, where the limit would fall below the left edge; the left edge wins then.
            x = std::max<int>(work.left, std::min<int>(x, std::max<int>(work.left, work.right - width)));
            y = std::max<int>(work.top, std::min<int>(y, std::max<int>(work.top, work.bottom - height)));
        }
    }
    // Owned by the pending login's popup from here on; destroyed through it.
    HWND window = CreateWindowExW(0, kClass, kTitle, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX, x, y,
                                  width, height, owner, nullptr, instance, nullptr);
    if (!window)
        return nullptr;
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    return window;
}

bool Allowed(std::string_view uri)
{
    const std::string head = LowerPrefix(uri, 8);
    return head.rfind("https://", 0) == 0 || head.rfind("http://", 0) == 0 || head.rfind("about:", 0) == 0;
}

// The pending login with this id whose popup is still open with a view.
Popup* OpenPopup(std::int32_t id)
{
    if (!g_login || g_login->id != id || !g_login->popup)
        return nullptr;
    // A borrowed pointer for immediate use: the sign-in may end once control is back in the
    // message loop.
    Popup* p = g_login->popup.get();
    return !p->closed && p->window && p->view ? p : nullptr;
}

// The address of a starting navigation, which may be the redirect that
// carries the code: a wiped string, and the runtime's copy zeroed.
SecretString UriOf(ICoreWebView2NavigationStartingEventArgs* args)
{
    wchar_t* raw = nullptr;
    // A failed get_Uri gives an empty string, which Allowed refuses, so the navigation is
    // cancelled.
    std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? TakeSecret(raw) : std::string();
    // SecretString is a separate string type, so the characters are copied and the plain string is
    // wiped straight after.
    SecretString kept(uri.begin(), uri.end());
    Wipe(uri);
    return kept;
}

// Has to run before the first Navigate, so that the redirect cannot slip past the handlers.
// Features of later WebView2 interfaces are attached only where the installed runtime offers them,
// hence the tests around Try.
void ConfigureLogin(ICoreWebView2* view, std::int32_t id)
{
    Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings)
    {
        settings->put_IsScriptEnabled(TRUE);
        // With web messages and host objects off, the page has no channel into the program.
        settings->put_IsWebMessageEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        if (auto s4 = Try<ICoreWebView2Settings4>(settings))
            s4->put_IsPasswordAutosaveEnabled(FALSE);
        tb::AddUserAgentSuffix(settings.get());
    }

    // One token is reused and overwritten by each registration, which is fine because no handler
    // is removed here.
    EventRegistrationToken token{};
    view->add_NavigationStarting(
        Handler<ICoreWebView2NavigationStartingEventHandler>(
            [id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                // The view of an ended sign-in lives on until its delayed teardown; meanwhile it
                // may not load anything new.
                if (!g_login || g_login->id != id)
                    return args->put_Cancel(TRUE);
                const SecretString uri = UriOf(args);
                // TryCallback has to come first, as the redirect is a plain http address that
                // Allowed would let through. Cancelling it means that no request goes to the
                // reserved port, where nobody listens.
                if (TryCallback(uri) || !Allowed(uri))
                    args->put_Cancel(TRUE);
                return S_OK;
            }),
        &token);
    view->add_FrameNavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                                          {
                                              const SecretString uri = UriOf(args);
                                              // A callback address inside a frame is only blocked.
                                              // It is not handed to TryCallback, so a frame cannot
                                              // complete the sign-in.
                                              if (IsCallbackUri(uri, nullptr) || !Allowed(uri))
                                                  args->put_Cancel(TRUE);
                                              return S_OK;
                                          }),
                                      &token);
    if (auto v18 = Try<ICoreWebView2_18>(view))
        v18->add_LaunchingExternalUriScheme(
            Handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
                    // Links to external programs, such as mailto:, are not launched from the
                    // pop-up.
                    return args->put_Cancel(TRUE);
                }),
            &token);
    view->add_NewWindowRequested(
        Handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [id](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                // Marked as handled with no new window supplied, so none opens; the address is
                // loaded in the pop-up itself.
                args->put_Handled(TRUE);
                wchar_t* raw = nullptr;
                const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? Take(raw) : Take(nullptr);
                // An about: address is dropped, since loading it would replace the sign-in page.
                // The navigation waits until this handler has returned, and the id is looked up
                // again because the sign-in may have ended by then.
                if (Allowed(uri) && LowerPrefix(uri, 6) != "about:")
                    tb::After(1, [id, uri] {
                        if (Popup* p = OpenPopup(id))
                            p->view->Navigate(W(uri).c_str());
                    });
                return S_OK;
            }),
        &token);
    if (auto v4 = Try<ICoreWebView2_4>(view))
        v4->add_DownloadStarting(
            Handler<ICoreWebView2DownloadStartingEventHandler>(
                [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                    args->put_Cancel(TRUE);
                    // Cancel stops the download; Handled also keeps the default download dialog
                    // hidden.
                    return args->put_Handled(TRUE);
                }),
            &token);
    view->add_PermissionRequested(
        Handler<ICoreWebView2PermissionRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                // Denying here answers the request, so the user sees no permission prompt.
                args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                if (auto a2 = Try<ICoreWebView2PermissionRequestedEventArgs2>(args))
                    a2->put_Handled(TRUE);
                return S_OK;
            }),
        &token);
    if (auto v27 = Try<ICoreWebView2_27>(view))
        v27->add_ScreenCaptureStarting(
            Handler<ICoreWebView2ScreenCaptureStartingEventHandler>(
                [](ICoreWebView2*, ICoreWebView2ScreenCaptureStartingEventArgs* args) {
                    args->put_Cancel(TRUE);
                    return args->put_Handled(TRUE);
                }),
            &token);
    if (auto v14 = Try<ICoreWebView2_14>(view))
        v14->add_ServerCertificateErrorDetected(
            Handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
                [](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
                    // Refuses the page outright, without the warning page on which the user could
                    // choose to continue.
                    return args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
                }),
            &token);
    view->add_WindowCloseRequested(Handler<ICoreWebView2WindowCloseRequestedEventHandler>([id](ICoreWebView2*, IUnknown*) {
                                       // The page called window.close(). Posting WM_CLOSE from a
                                       // timer keeps the view from being destroyed inside its own
                                       // event and takes the same path as closing by hand.
                                       tb::After(1, [id] {
                                           if (g_login && g_login->id == id && g_login->popup &&
                                               g_login->popup->window)
                                               PostMessageW(g_login->popup->window, WM_CLOSE, 0, 0);
                                       });
                                       return S_OK;
                                   }),
                                   &token);
}

void OnController(const std::shared_ptr<Popup>& popup, std::int32_t id, const std::string& url, HRESULT hr,
                  ICoreWebView2Controller* controller)
{
    // The controller arrives asynchronously, so the sign-in may have ended or been replaced, or
    // the window closed. Nothing else holds the controller in that case, so it is closed here.
    if (!g_login || g_login->id != id || g_login->popup != popup || popup->closed || !popup->window)
    {
        if (controller)
            controller->Close();
        return;
    }
    if (FAILED(hr) || !controller)
    {
        Log("account popup: controller failed");
        return Finish("로그인 창을 열지 못했습니다");
    }
    // Stored before the steps that can fail, so that Finish also closes the controller when one of
    // them does.
    popup->controller = Ptr<ICoreWebView2Controller>::Share(controller);
    if (FAILED(controller->get_CoreWebView2(popup->view.put())) || !popup->view)
        return Finish("로그인 창을 열지 못했습니다");
    RECT rc{};
    GetClientRect(popup->window, &rc);
    controller->put_Bounds(rc);
    controller->put_IsVisible(TRUE);
    ConfigureLogin(popup->view.get(), id);
    if (FAILED(popup->view->Navigate(W(url).c_str())))
        return Finish("로그인 창을 열지 못했습니다");
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Reserves a loopback port for the redirect URI: bound, never listening.
UniqueSocket ReservePort(std::int32_t& port)
{
    WsaInit();
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s)
        throw BridgeError("로그인 준비 실패(포트)");
    BOOL on = TRUE;
    // While the socket is bound exclusively, no other program can take the port named in the
    // redirect.
    setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the number back.
    address.sin_port = 0;
    int length = sizeof address;
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw BridgeError("로그인 준비 실패(포트)");
    port = ntohs(address.sin_port);
    return s;
}

void SignIn(const Call& call)
{
    // Without the WebView2 environment no view can be created. Returning here leaves a sign-in
    // that is already pending untouched.
    if (!Env())
        return call.fail("준비 중");
    // The replaced sign-in's port stays reserved until the new one holds its
    // own, so that the new redirect never names the old port.
    UniqueSocket replaced;
    if (g_login)
    {
        // Must happen before Finish, which closes whatever socket it finds in the login.
        replaced = std::move(g_login->socket);
        Finish("로그인을 새로 시작함");
    }
    auto login = std::make_unique<Login>();
    login->id = ++g_attempt;
    login->call = call;
    try
    {
        unsigned char verifier[32];
        unsigned char state[24];
        if (!RandomBytes(verifier, sizeof verifier) || !RandomBytes(state, sizeof state))
            throw BridgeError("로그인 준비 실패");
        // The verifier stays in the login while the browser is away; only its SHA-256 hash goes
        // into the address.
        login->verifier = B64Url(verifier, sizeof verifier);
        login->state = B64Url(state, sizeof state);
        SecureZeroMemory(verifier, sizeof verifier);
        unsigned char digest[32];
        if (!Sha256(login->verifier, digest))
            throw BridgeError("로그인 준비 실패");
        const std::string challenge = B64Url(digest, sizeof digest);
        login->socket = ReservePort(login->port);
        login->redirect = "http://127.0.0.1:" + std::to_string(login->port) + "/auth/callback";
        std::string url = kIssuer + "/oauth2/authorize?";
        const std::pair<const char*, std::string> pairs[] = {
            {"response_type", "code"},   {"client_id", kClientId}, {"redirect_uri", login->redirect},
            {"scope", kScope},           {"state", login->state}, {"code_challenge", challenge},
            {"code_challenge_method", "S256"}};
        for (const auto& [name, value] : pairs)
            url += std::string(url.back() == '?' ? "" : "&") + name + "=" + EscapeData(value);
        auto popup = std::make_shared<Popup>();
        login->popup = popup;
        // Read before the move, which leaves login null.
        const std::int32_t id = login->id;
        // From here on a failure goes through Finish, which also releases the port, the window and
        // the secrets.
        g_login = std::move(login);

        // Messages sent while the window is being created find popup->window still null, so
        // IsPendingPopup ignores them.
        popup->window = CreatePopupWindow(call.window);
        if (!popup->window)
            return Finish("로그인 창을 열지 못했습니다");
        g_login->timer = tb::After(kTimeoutMs, [id] {
            if (g_login && g_login->id == id)
                Finish("로그인 시간이 지났습니다");
        });
        // Only starts the creation. The handler keeps its own share of the popup and a copy of the
        // address, as both are needed after this function has returned.
        const HRESULT hr = Env()->CreateCoreWebView2Controller(
            popup->window, Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               [popup, id, url](HRESULT result, ICoreWebView2Controller* controller) {
                                   OnController(popup, id, url, result, controller);
                                   return S_OK;
                               }));
        if (FAILED(hr) && g_login && g_login->id == id)
            Finish("로그인 창을 열지 못했습니다");
    }
    catch (const std::exception& e)
    {
        // Only BridgeError texts are passed on to the user; any other exception gets a general
        // message.
        const std::string text = dynamic_cast<const BridgeError*>(&e) ? e.what() : "로그인 창을 열지 못했습니다";
        // When this call's login is already the pending one, Finish must answer and clean up. If
        // the throw came earlier, for example from ReservePort, the login was still local and the
        // call is answered directly.
        if (g_login && g_login->call.state == call.state)
            Finish(text);
        else
            call.fail(text);
    }
}

} // namespace

// A borrowed pointer, null when no sign-in is pending and dangling once Finish has run.
Login* Pending()
{
    return g_login.get();
}

// An empty text means success. A second call finds no login and does nothing, so the call is not
// answered twice from here.
void Finish(const std::string& text, json result)
{
    if (!g_login)
        return;
    // Taken out first, so that whatever the steps below set off sees no pending sign-in.
    std::unique_ptr<Login> login = std::move(g_login);
    tb::CancelTimer(login->timer);
    ClosePopup(login->popup);
    Wipe(login->verifier);
    Wipe(login->state);
    login->socket.reset();
    if (!text.empty())
        login->call.fail(text);
    else
        login->call.ok(result.is_null() ? json{{"signedIn", true}} : std::move(result));
}

void ClosePopup(const std::shared_ptr<Popup>& popup)
{
    if (!popup || popup->closed)
        return;
    // Set at once although the teardown waits: a controller that arrives in between is then turned
    // away by OnController.
    popup->closed = true;
    // Never inside a WebView2 event handler: the view may be mid-call.
    tb::After(1, [popup] {
        ReleaseView(*popup);
        // The handle is cleared before the window is destroyed, and IsWindow skips one that is
        // already gone.
        if (const HWND window = std::exchange(popup->window, nullptr); window && IsWindow(window))
            UniqueWindow(window).reset();
    });
}

// Starts the sign-in from a timer, after the calling handler has returned. The call is copied
// because the reference does not last that long.
void SignInCommand(Call& call)
{
    tb::After(1, [call] { SignIn(call); });
}

} // namespace app::account
