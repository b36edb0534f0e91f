// WebView2 control API: the interfaces, enumerations and structures this
// program uses, with their documented names, members and parameter types, so
// that the same sources build unchanged against the runtime's own SDK header.
//
// Interface ids are this project's own values: on a machine with the real
// runtime its SDK header and loader replace this header and the simulated
// runtime together. Every versioned interface derives from its predecessor;
// intermediate versions whose members nothing here calls are declared without
// members. Optional interfaces are only ever reached through QueryInterface.
#pragma once

#include <objbase.h>
#include <oaidl.h>
#include <unknwn.h>
#include <eventtoken.h>
#include <windows.h>

// ---------------------------------------------------------------------------
// Enumerations and structures

typedef enum COREWEBVIEW2_MOVE_FOCUS_REASON
{
    // Used when the host moves focus itself, for instance after its window is activated, so no Tab
    // direction applies. It is also the zero value, so a zero-filled reason means this one.
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
    // Focus travels forward, as with Tab. Passed to MoveFocus it enters the page at its first
    // element; received through get_Reason it means the user tabbed past the last one and the host
    // should focus the control after the view.
    COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
    // The Shift+Tab direction: focus enters at the last element or leaves before the first.
    // Swapping this with NEXT makes tabbing bounce back into the control it just left.
    COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
} COREWEBVIEW2_MOVE_FOCUS_REASON;

// Mirrors the four Win32 key messages WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN and WM_SYSKEYUP in that
// order, but with its own numbers from 0 to 3, so a window message id can't be cast to it.
typedef enum COREWEBVIEW2_KEY_EVENT_KIND
{
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
    // Keys pressed while Alt is held arrive with this kind, as does F10. A handler that tests for
    // KEY_DOWN alone misses Alt+Left or Alt+F4, so shortcut code usually has to accept both down
    // kinds.
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
} COREWEBVIEW2_KEY_EVENT_KIND;

// The unpacked form of the lParam that Win32 sends with a key message. For example 0x401E0001
// splits into RepeatCount 1, ScanCode 0x1E and WasKeyDown TRUE, because bit 30 is set, with the
// other three flags FALSE. The struct crosses a COM call by pointer, so field order and types are
// part of the binary contract.
typedef struct COREWEBVIEW2_PHYSICAL_KEY_STATUS
{
    // Low 16 bits of the lParam. It counts repeats merged into this one message; to tell a held
    // key from a first press, test WasKeyDown instead, since a held key can arrive as many
    // messages that each have a count of 1.
    UINT32 RepeatCount;
    UINT32 ScanCode;
    // Bit 24 of the lParam. It separates keys that share a scan code, such as the right Ctrl from
    // the left one, or the arrow keys from those on the numeric keypad.
    BOOL IsExtendedKey;
    // Bit 29, the Alt state at the time of the event. It is independent of the virtual key, so a
    // shortcut such as Alt+Home is recognised from the key plus this flag.
    BOOL IsMenuKeyDown;
    // Bit 30, the state before this event. On a key-down it is TRUE for auto-repeat, so a toggle
    // command should act when it is FALSE or it will flip back and forth while the key is held.
    BOOL WasKeyDown;
    // Bit 31, the transition flag: 0 for a press and 1 for a release.
    BOOL IsKeyReleased;
} COREWEBVIEW2_PHYSICAL_KEY_STATUS;

// Four bytes in the order alpha, red, green, blue, which is not the layout of a GDI COLORREF.
// Reinterpreting COLORREF red, 0x000000FF, gives on little-endian Windows the bytes FF 00 00 00,
// which reads here as A 255 with R, G and B all 0: opaque black. Copy channel by channel, for
// example with GetRValue.
typedef struct COREWEBVIEW2_COLOR
{
    // Alpha comes first and 0 means transparent, so a zero-filled struct is transparent black and
    // not a solid color. An opaque color needs 255 here.
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
} COREWEBVIEW2_COLOR;

// Shared by two events: the result of a navigation and the error behind a server certificate
// event. It describes network and certificate failures and has no success value, so it has to be
// read together with get_IsSuccess when it comes from a completed navigation.
typedef enum COREWEBVIEW2_WEB_ERROR_STATUS
{
    // Zero means unknown, not success. Code that treats a zero status as a good load would accept
    // failures that have no closer match in this list.
    COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
    COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
    COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
    COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
    // The doubled ERROR in this name is the SDK's own spelling. Keep it as it is, or sources that
    // use it stop building against the real header.
    COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
    COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
    COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
    COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
    // Reported when a navigation is stopped or replaced by another one before it finishes, so it
    // is often the normal result of the user clicking again. Showing an error page for it would
    // cover the navigation that took over.
    COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
    COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
    COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
    // Values 17 and 18 tell who asked for credentials: 17 is the server and 18 the proxy on the
    // way to it.
    COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
    COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
} COREWEBVIEW2_WEB_ERROR_STATUS;

// Tells a dialog handler which members of its arguments have meaning: the default and result texts
// belong to PROMPT, while ALERT has nothing to decide and CONFIRM needs just accept or dismiss.
typedef enum COREWEBVIEW2_SCRIPT_DIALOG_KIND
{
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT = 0,
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM = 1,
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT = 2,
    // Raised when the page asks whether the user really wants to leave. Accepting lets the
    // navigation or close go ahead; returning without accepting keeps the user on the page, so a
    // handler that ignores this kind can make a page impossible to leave.
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD = 3,
} COREWEBVIEW2_SCRIPT_DIALOG_KIND;

// Sorts failures by which process died, and this decides the recovery. The values at the two ends
// differ widely in cost: losing the browser process takes every view of that environment with it,
// while a lost GPU or utility process is normally restarted by the runtime.
typedef enum COREWEBVIEW2_PROCESS_FAILED_KIND
{
    // The zero value is the gravest case. The control objects are no longer usable after it, so
    // the host has to drop them and create the environment and controller again; a Reload has
    // nothing left to run in.
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    // The page's process is gone but the browser process still lives, so the view object remains
    // valid and a Reload or a new navigation can bring the content back.
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    // The renderer still exists but doesn't answer. The event can be raised again while the hang
    // lasts, so a handler that opens a prompt needs to guard against opening a second one.
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
    // Just a subframe's process ended; the main document keeps running and the frame can be
    // restored by reloading.
    COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
    COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
    COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
} COREWEBVIEW2_PROCESS_FAILED_KIND;

// The cause, reached through the second version of the failure arguments, where
// PROCESS_FAILED_KIND says which process. The two are independent: a renderer can be UNRESPONSIVE
// here without having exited.
typedef enum COREWEBVIEW2_PROCESS_FAILED_REASON
{
    COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED = 0,
    COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE = 1,
    COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED = 2,
    COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED = 3,
    COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED = 4,
    COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY = 5,
    COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED = 6,
} COREWEBVIEW2_PROCESS_FAILED_REASON;

// Plain ordinals, not flags: each request carries one kind, so compare with equality. MICROPHONE
// and CAMERA are 1 and 2, and or-ing them would give 3, which is GEOLOCATION.
typedef enum COREWEBVIEW2_PERMISSION_KIND
{
    // A permission the runtime cannot name with the values below. Newer runtimes may also deliver
    // numbers beyond the end of this list, so a switch needs a default branch that treats both
    // alike.
    COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
    COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
    COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
    COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
    COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
    COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
    COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
    COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS = 7,
    COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE = 8,
    COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY = 9,
    COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS = 10,
    COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES = 11,
    COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT = 12,
} COREWEBVIEW2_PERMISSION_KIND;

// Used in both directions: the handler reads the present decision with get_State and replaces it
// with put_State.
typedef enum COREWEBVIEW2_PERMISSION_STATE
{
    // Leaves the decision to the browser, which normally means that its own prompt appears. It is
    // not a refusal: a host that must not show browser prompts has to answer ALLOW or DENY.
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
    COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
    COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
} COREWEBVIEW2_PERMISSION_STATE;

typedef enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT
{
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
} COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT;

// Classifies a request by what the page wants it for. The values are ordinals and not bits, so
// several classes can't be or-ed into one filter: IMAGE with MEDIA would be 3 | 4 = 7, which is
// XML_HTTP_REQUEST. Add one filter for each class instead.
typedef enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT
{
    // A wildcard for filters that matches every class. In a delivered event the context names the
    // class of that request.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
} COREWEBVIEW2_WEB_RESOURCE_CONTEXT;

// Unlike the resource context, these are bits, naming where a request started. Document and
// service worker requests together are 0x1 | 0x4 = 0x5.
typedef enum COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS
{
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE = 0,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT = 0x1,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER = 0x2,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER = 0x4,
    // Every bit is set, not just the three defined above, whose union is 0x7. It therefore also
    // covers source kinds with higher bits, and a kind has to be tested with a mask, since
    // comparing 0x7 with ALL for equality fails.
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL = 0xffffffff,
} COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS;
// Gives the enumeration its own bitwise operators. Without them DOCUMENT | SERVICE_WORKER would be
// an integer, which C++ does not convert back to the enumeration, and each call that combines
// kinds would need a cast.
DEFINE_ENUM_FLAG_OPERATORS(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS)

typedef enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND
{
    // Governs how other origins may use files served from a virtual host name. DENY blocks them,
    // while pages that are themselves loaded from that host still reach their own files.
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
    // Lies between the other two: cross-origin use that needs CORS approval, such as fetch, is
    // refused, but plain embedding that doesn't need it, such as an image element, still works.
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
} COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND;

// INTERRUPTED need not be final. A paused or broken download can go back to IN_PROGRESS through
// Resume, so clean up after it when get_CanResume gives FALSE or the user has cancelled.
typedef enum COREWEBVIEW2_DOWNLOAD_STATE
{
    COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
    COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
    COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
} COREWEBVIEW2_DOWNLOAD_STATE;

// Grouped by origin in consecutive ranges: 1 to 11 for the local file, 12 to 16 for the network,
// 17 to 25 for the server, 26 to 28 for the user or shutdown, and 29 for a crash. Code may map a
// range to one message, but it should name the enumerators at both ends rather than the numbers.
typedef enum COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON
{
    // The value while nothing has gone wrong. It has meaning together with the state: look at the
    // reason once the state is INTERRUPTED.
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE = 0,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED = 1,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED = 2,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE = 3,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG = 4,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE = 5,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS = 6,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR = 7,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY = 8,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED = 9,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT = 10,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH = 11,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED = 12,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT = 13,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED = 14,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN = 15,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST = 16,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED = 17,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE = 18,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT = 19,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED = 20,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM = 21,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN = 22,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_OFFLINE = 23,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH = 24,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT = 25,
    // A deliberate stop and not an error. An interface that reports every interrupted download as
    // a failure would wrongly complain after the user pressed cancel.
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 26,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN = 27,
    // Pausing shows up as an interruption with this reason, which is how a paused transfer is told
    // apart from a failed one when both have the state INTERRUPTED.
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED = 28,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED = 29,
} COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON;

// Rises in strictness: NONE sends the cookie on cross-site requests, LAX on top-level navigations
// from other sites, STRICT on same-site requests alone.
typedef enum COREWEBVIEW2_COOKIE_SAME_SITE_KIND
{
    // NONE is a real setting and not the absence of one. Browsers accept it just for cookies that
    // are also marked secure, so set IsSecure along with it.
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE = 0,
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX = 1,
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT = 2,
} COREWEBVIEW2_COOKIE_SAME_SITE_KIND;

typedef enum COREWEBVIEW2_PRINT_ORIENTATION
{
    COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT = 0,
    COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE = 1,
} COREWEBVIEW2_PRINT_ORIENTATION;

// Chooses between the browser's print preview and the operating system's print dialog for
// ShowPrintUI. Printing with no dialog goes through Print instead.
typedef enum COREWEBVIEW2_PRINT_DIALOG_KIND
{
    COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER = 0,
    COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM = 1,
} COREWEBVIEW2_PRINT_DIALOG_KIND;

// Says how the print job ended, separately from the HRESULT that arrives with it. SUCCEEDED is 0
// like S_OK, but the other values are small positive numbers that the SUCCEEDED macro would also
// accept, so compare with the enumerator.
typedef enum COREWEBVIEW2_PRINT_STATUS
{
    COREWEBVIEW2_PRINT_STATUS_SUCCEEDED = 0,
    COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE = 1,
    COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR = 2,
} COREWEBVIEW2_PRINT_STATUS;

// One bit for each kind of data, to be or-ed for a single clearing call. Cookies and the disk
// cache together are (1 << 6) | (1 << 8) = 64 + 256 = 320, or 0x140.
typedef enum COREWEBVIEW2_BROWSING_DATA_KINDS
{
    COREWEBVIEW2_BROWSING_DATA_KINDS_FILE_SYSTEMS = 1 << 0,
    COREWEBVIEW2_BROWSING_DATA_KINDS_INDEXED_DB = 1 << 1,
    COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE = 1 << 2,
    COREWEBVIEW2_BROWSING_DATA_KINDS_WEB_SQL = 1 << 3,
    COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE = 1 << 4,
    // A group with a bit of its own, 32. It is not the union of the storage bits before it, which
    // add up to 31, so testing a mask for LOCAL_STORAGE doesn't find it when just this group was
    // asked for.
    COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_DOM_STORAGE = 1 << 5,
    COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES = 1 << 6,
    // Covers the site data, cookies included, so a caller that wants users to stay signed in can't
    // use it and has to name the wanted kinds one by one.
    COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_SITE = 1 << 7,
    COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE = 1 << 8,
    COREWEBVIEW2_BROWSING_DATA_KINDS_DOWNLOAD_HISTORY = 1 << 9,
    COREWEBVIEW2_BROWSING_DATA_KINDS_GENERAL_AUTOFILL = 1 << 10,
    COREWEBVIEW2_BROWSING_DATA_KINDS_PASSWORD_AUTOSAVE = 1 << 11,
    COREWEBVIEW2_BROWSING_DATA_KINDS_BROWSING_HISTORY = 1 << 12,
    COREWEBVIEW2_BROWSING_DATA_KINDS_SETTINGS = 1 << 13,
    // The widest group, which also reaches passwords, autofill and history. As with the other
    // groups, it is a single bit, 16384, and not all bits set.
    COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_PROFILE = 1 << 14,
    // Added after ALL_PROFILE and so takes the next free bit, 32768. A new kind belongs at the end
    // in the same way, because moving an existing bit would change what callers clear.
    COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS = 1 << 15,
} COREWEBVIEW2_BROWSING_DATA_KINDS;
// Lets callers write COOKIES | DISK_CACHE and hand the result straight to ClearBrowsingData, whose
// parameter has the enumeration's type and not an integer's.
DEFINE_ENUM_FLAG_OPERATORS(COREWEBVIEW2_BROWSING_DATA_KINDS)

typedef enum COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION
{
    // Allowing is the zero value here, so a variable filled with zeros and passed to put_Action
    // accepts the certificate. Give such variables an explicit CANCEL or DEFAULT before any branch
    // can leave them unset. The real control also remembers the choice for later requests to the
    // same host and certificate.
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW = 0,
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL = 1,
    // Hands the decision back to the browser, which shows its own warning page. This is also what
    // happens if the handler leaves the action alone.
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT = 2,
} COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION;

// What pages see through the prefers-color-scheme media query. AUTO follows the system setting, so
// a host with its own theme switch must send LIGHT or DARK to stay in step with itself.
typedef enum COREWEBVIEW2_PREFERRED_COLOR_SCHEME
{
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO = 0,
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT = 1,
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK = 2,
} COREWEBVIEW2_PREFERRED_COLOR_SCHEME;

// Decides the unit of the controller's bounds. With a width of 800 and a rasterization scale of
// 1.5, raw pixels give a view 800 physical pixels wide, while the other mode gives 800 x 1.5 =
// 1200. Changing the mode without converting the bounds changes the size on screen.
typedef enum COREWEBVIEW2_BOUNDS_MODE
{
    COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS = 0,
    COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE = 1,
} COREWEBVIEW2_BOUNDS_MODE;

// ---------------------------------------------------------------------------
// Interfaces that only travel as pointers here: no member is called.

struct ICoreWebView2EnvironmentOptions;
// Stays an incomplete type, as do the declarations around it. The compiler doesn't know that it
// derives from IUnknown, so even Release can't be called through such a pointer and it won't
// convert to an IUnknown pointer. A smart pointer over it compiles until its destructor is needed.
struct ICoreWebView2Certificate;
// Appears as the result type that names the frame behind a screen capture request.
struct ICoreWebView2FrameInfo;
// Appears in the process failure arguments, as the list of frames that lived in the failed
// process.
struct ICoreWebView2FrameInfoCollection;
// The view's and the frame's DOM-content handlers both take this type, so defining it would serve
// both at once.
struct ICoreWebView2DOMContentLoadedEventArgs;
struct ICoreWebView2WebResourceResponseReceivedEventArgs;

// Interfaces declared below, named before their definitions.
struct ICoreWebView2;
// Needed this early because handlers are defined first and name the objects that raise them, while
// those objects name the handlers in their add methods. The forward declarations break this
// circle.
struct ICoreWebView2Controller;
// Named both by the environment's completion handler and by the view's get_Environment, and its
// own definition comes after both of them.
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2Deferral;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2SourceChangedEventArgs;
struct ICoreWebView2ScriptDialogOpeningEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
// The one numbered interface in this list. The frame's permission handler takes version 2 directly
// in its Invoke, ahead of the definition; other later versions are reached by QueryInterface and
// need no early name.
struct ICoreWebView2PermissionRequestedEventArgs2;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2MoveFocusRequestedEventArgs;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DevToolsProtocolEventReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2FrameCreatedEventArgs;
// Frames raise events of their own, so the frame handlers need this name as their sender type long
// before the frame's members are listed.
struct ICoreWebView2Frame;
struct ICoreWebView2LaunchingExternalUriSchemeEventArgs;
struct ICoreWebView2ServerCertificateErrorDetectedEventArgs;
struct ICoreWebView2ScreenCaptureStartingEventArgs;
struct ICoreWebView2CookieManager;
struct ICoreWebView2Cookie;
struct ICoreWebView2CookieList;
struct ICoreWebView2PrintSettings;
struct ICoreWebView2ControllerOptions;
struct ICoreWebView2Profile;
struct ICoreWebView2Find;
struct ICoreWebView2FindOptions;

// ---------------------------------------------------------------------------
// Completion and event handlers (one Invoke each)

MIDL_INTERFACE("901a3c56-6f8e-571c-a7a5-fb00fe36d515")
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};
// Ties the id to the type for compilers where MIDL_INTERFACE doesn't carry it, so that __uuidof
// works. The text 901a3c56-6f8e-571c-a7a5-fb00fe36d515 becomes one 32-bit value, two 16-bit values
// and then eight single bytes a7 a5 fb 00 fe 36 d5 15. Both spellings have to change together, or
// QueryInterface asks for different ids depending on the compiler.
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x901a3c56, 0x6f8e, 0x571c, 0xa7, 0xa5, 0xfb, 0x00, 0xfe, 0x36, 0xd5, 0x15)

MIDL_INTERFACE("c41e3c2a-6ff1-5397-9df8-89be3e566244")
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};
// Serves both ways of making a controller, with and without options. The result is lent for the
// length of the call: by COM rules the handler must AddRef it to keep it, and must look at
// errorCode before touching it.
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0xc41e3c2a, 0x6ff1, 0x5397, 0x9d, 0xf8, 0x89, 0xbe, 0x3e, 0x56, 0x62, 0x44)

MIDL_INTERFACE("0f52eebe-f549-531e-a5f5-53ed4636c6a1")
ICoreWebView2NewBrowserVersionAvailableEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender, IUnknown* args) = 0;
};
// Declared with a bare IUnknown as its arguments because the event has no data. The running
// environment keeps its browser; the host has to recreate its views to move to the new one.
__CRT_UUID_DECL(ICoreWebView2NewBrowserVersionAvailableEventHandler, 0x0f52eebe, 0xf549, 0x531e, 0xa5, 0xf5, 0x53, 0xed, 0x46, 0x36, 0xc6, 0xa1)

MIDL_INTERFACE("f620ab87-a903-59db-8b8d-53dce93d5631")
ICoreWebView2ZoomFactorChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};
// The new factor is not in the arguments, so the handler reads it back with get_ZoomFactor on the
// sender.
__CRT_UUID_DECL(ICoreWebView2ZoomFactorChangedEventHandler, 0xf620ab87, 0xa903, 0x59db, 0x8b, 0x8d, 0x53, 0xdc, 0xe9, 0x3d, 0x56, 0x31)

MIDL_INTERFACE("ce4cc649-e62c-59a5-a7c2-afd1b0439468")
ICoreWebView2MoveFocusRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, ICoreWebView2MoveFocusRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2MoveFocusRequestedEventHandler, 0xce4cc649, 0xe62c, 0x59a5, 0xa7, 0xc2, 0xaf, 0xd1, 0xb0, 0x43, 0x94, 0x68)

MIDL_INTERFACE("bff2321a-348b-52b3-8020-fe5a031fdd22")
ICoreWebView2FocusChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};
// Used for both GotFocus and LostFocus, and nothing passed to Invoke says which of them fired.
// Register two separate handler objects if the reactions differ.
__CRT_UUID_DECL(ICoreWebView2FocusChangedEventHandler, 0xbff2321a, 0x348b, 0x52b3, 0x80, 0x20, 0xfe, 0x5a, 0x03, 0x1f, 0xdd, 0x22)

MIDL_INTERFACE("4a073a90-b486-5588-af80-d23993d5db3e")
ICoreWebView2AcceleratorKeyPressedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};
// Raised by the controller and not by the view, since keys concern the hosting window. The answer
// is given by setting Handled before Invoke returns: these arguments offer no deferral.
__CRT_UUID_DECL(ICoreWebView2AcceleratorKeyPressedEventHandler, 0x4a073a90, 0xb486, 0x5588, 0xaf, 0x80, 0xd2, 0x39, 0x93, 0xd5, 0xdb, 0x3e)

MIDL_INTERFACE("6d32b93b-6cd0-506e-8879-ae2c726d4a97")
ICoreWebView2NavigationStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
// Registered through two events of the view, one for the main document and one for its frames. The
// sender is the view in both cases, so a handler object shared between them can't tell a frame's
// navigation from the page's own.
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventHandler, 0x6d32b93b, 0x6cd0, 0x506e, 0x88, 0x79, 0xae, 0x2c, 0x72, 0x6d, 0x4a, 0x97)

MIDL_INTERFACE("0a5d21d9-7825-5772-b52f-269c034767ed")
ICoreWebView2ContentLoadingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ContentLoadingEventHandler, 0x0a5d21d9, 0x7825, 0x5772, 0xb5, 0x2f, 0x26, 0x9c, 0x03, 0x47, 0x67, 0xed)

MIDL_INTERFACE("b5117c4e-86fb-5a2a-8d44-a4aefd820c76")
ICoreWebView2SourceChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2SourceChangedEventHandler, 0xb5117c4e, 0x86fb, 0x5a2a, 0x8d, 0x44, 0xa4, 0xae, 0xfd, 0x82, 0x0c, 0x76)

MIDL_INTERFACE("4a80f8da-5a67-5dd9-afee-323dee96e219")
ICoreWebView2HistoryChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
// Signals that the back and forward state may have changed. A toolbar then asks the sender for
// get_CanGoBack and get_CanGoForward; reading them in the navigation events instead can miss
// changes a page makes through the history API.
__CRT_UUID_DECL(ICoreWebView2HistoryChangedEventHandler, 0x4a80f8da, 0x5a67, 0x5dd9, 0xaf, 0xee, 0x32, 0x3d, 0xee, 0x96, 0xe2, 0x19)

MIDL_INTERFACE("9f1a3ada-fb3f-5626-aa5e-4a77fb8a0bd7")
ICoreWebView2NavigationCompletedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
// Like the starting handler, this one is shared by the main document's event and the view's frame
// event. Pair it with the matching start by the navigation id and not by order of arrival, since
// navigations can overlap.
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventHandler, 0x9f1a3ada, 0xfb3f, 0x5626, 0xaa, 0x5e, 0x4a, 0x77, 0xfb, 0x8a, 0x0b, 0xd7)

MIDL_INTERFACE("6ae168df-58d9-5254-b3fd-98d0828eb496")
ICoreWebView2ScriptDialogOpeningEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ScriptDialogOpeningEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ScriptDialogOpeningEventHandler, 0x6ae168df, 0x58d9, 0x5254, 0xb3, 0xfd, 0x98, 0xd0, 0x82, 0x8e, 0xb4, 0x96)

MIDL_INTERFACE("9d021aee-71b7-55cc-8834-1779def1a37e")
ICoreWebView2PermissionRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2PermissionRequestedEventHandler, 0x9d021aee, 0x71b7, 0x55cc, 0x88, 0x34, 0x17, 0x79, 0xde, 0xf1, 0xa3, 0x7e)

MIDL_INTERFACE("3f436661-8446-5db1-8c5c-6cfe34682380")
ICoreWebView2ProcessFailedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventHandler, 0x3f436661, 0x8446, 0x5db1, 0x8c, 0x5c, 0x6c, 0xfe, 0x34, 0x68, 0x23, 0x80)

MIDL_INTERFACE("5a5d145f-4eb7-54ed-a0cd-bfa96eb565f4")
ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};
// The result is the id of the added script, and it is the value
// RemoveScriptToExecuteOnDocumentCreated expects. The string belongs to the caller of Invoke, so
// copy it before returning if the script is ever to be removed.
__CRT_UUID_DECL(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0x5a5d145f, 0x4eb7, 0x54ed, 0xa0, 0xcd, 0xbf, 0xa9, 0x6e, 0xb5, 0x65, 0xf4)

MIDL_INTERFACE("469e791f-55f7-57df-9067-8122cb0168a2")
ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};
// Shared by the view's and the frame's ExecuteScript. The result is JSON text: a script that
// yields the string abc delivers five characters, the quotes included, and one that yields
// undefined delivers null as text. Parse it before use instead of comparing it directly.
__CRT_UUID_DECL(ICoreWebView2ExecuteScriptCompletedHandler, 0x469e791f, 0x55f7, 0x57df, 0x90, 0x67, 0x81, 0x22, 0xcb, 0x01, 0x68, 0xa2)

MIDL_INTERFACE("77a89f30-2616-57fd-ad5a-37e3e62c01f0")
ICoreWebView2CapturePreviewCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};
// Has no result parameter because the image goes into the stream that the caller passed to
// CapturePreview. That stream is complete once this is invoked, and its position is then usually
// at the end, so seek back before reading.
__CRT_UUID_DECL(ICoreWebView2CapturePreviewCompletedHandler, 0x77a89f30, 0x2616, 0x57fd, 0xad, 0x5a, 0x37, 0xe3, 0xe6, 0x2c, 0x01, 0xf0)

MIDL_INTERFACE("a76e95fd-cdc4-530a-ab83-dd53a0243f63")
ICoreWebView2WebMessageReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventHandler, 0xa76e95fd, 0xcdc4, 0x530a, 0xab, 0x83, 0xdd, 0x53, 0xa0, 0x24, 0x3f, 0x63)

MIDL_INTERFACE("fbd0cf6a-0af2-5109-aded-3992b95ac77f")
ICoreWebView2CallDevToolsProtocolMethodCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};
// The result is the protocol method's reply as a JSON object. On failure errorCode is set, and the
// text may still describe the protocol error.
__CRT_UUID_DECL(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, 0xfbd0cf6a, 0x0af2, 0x5109, 0xad, 0xed, 0x39, 0x92, 0xb9, 0x5a, 0xc7, 0x7f)

MIDL_INTERFACE("c798b0aa-5d73-5101-b90a-00a81fe8264a")
ICoreWebView2DevToolsProtocolEventReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) = 0;
};
// The event's name is passed neither by the sender nor by the arguments. A handler object
// registered on several receivers can't tell them apart, so let each object remember the name it
// was registered for.
__CRT_UUID_DECL(ICoreWebView2DevToolsProtocolEventReceivedEventHandler, 0xc798b0aa, 0x5d73, 0x5101, 0xb9, 0x0a, 0x00, 0xa8, 0x1f, 0xe8, 0x26, 0x4a)

MIDL_INTERFACE("155d4ee0-a335-531b-9797-b83d91465db7")
ICoreWebView2NewWindowRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler, 0x155d4ee0, 0xa335, 0x531b, 0x97, 0x97, 0xb8, 0x3d, 0x91, 0x46, 0x5d, 0xb7)

MIDL_INTERFACE("6654fea6-0e83-52de-93c7-893d8d4c3144")
ICoreWebView2DocumentTitleChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
// The title is not passed along; ask the sender with get_DocumentTitle.
__CRT_UUID_DECL(ICoreWebView2DocumentTitleChangedEventHandler, 0x6654fea6, 0x0e83, 0x52de, 0x93, 0xc7, 0x89, 0x3d, 0x8d, 0x4c, 0x31, 0x44)

MIDL_INTERFACE("26fe2271-4450-5d68-a624-a952ead1e00c")
ICoreWebView2ContainsFullScreenElementChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
// Fires on entering and on leaving full screen alike, so the handler must read
// get_ContainsFullScreenElement to know which way to switch the window.
__CRT_UUID_DECL(ICoreWebView2ContainsFullScreenElementChangedEventHandler, 0x26fe2271, 0x4450, 0x5d68, 0xa6, 0x24, 0xa9, 0x52, 0xea, 0xd1, 0xe0, 0x0c)

MIDL_INTERFACE("eb46eec8-83a6-5465-8589-332c673662ec")
ICoreWebView2WebResourceRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
// Adding this handler alone delivers nothing: the view raises the event for requests that match a
// filter added with AddWebResourceRequestedFilter or its later form.
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventHandler, 0xeb46eec8, 0x83a6, 0x5465, 0x85, 0x89, 0x33, 0x2c, 0x67, 0x36, 0x62, 0xec)

MIDL_INTERFACE("d40f2897-d409-5288-bdae-f257d243d345")
ICoreWebView2WindowCloseRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
// A page's script called window.close. The control doesn't close the host's window by itself, so
// without a handler the call has no visible effect.
__CRT_UUID_DECL(ICoreWebView2WindowCloseRequestedEventHandler, 0xd40f2897, 0xd409, 0x5288, 0xbd, 0xae, 0xf2, 0x57, 0xd2, 0x43, 0xd3, 0x45)

MIDL_INTERFACE("51efe064-0a52-539b-9d35-61a3e8139414")
ICoreWebView2WebResourceResponseReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceResponseReceivedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceResponseReceivedEventHandler, 0x51efe064, 0x0a52, 0x539b, 0x9d, 0x35, 0x61, 0xa3, 0xe8, 0x13, 0x94, 0x14)

MIDL_INTERFACE("e7d243ba-d290-514d-89b3-48caadb39461")
ICoreWebView2DOMContentLoadedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DOMContentLoadedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2DOMContentLoadedEventHandler, 0xe7d243ba, 0xd290, 0x514d, 0x89, 0xb3, 0x48, 0xca, 0xad, 0xb3, 0x94, 0x61)

MIDL_INTERFACE("d346e752-5ddb-52d1-a425-40b84c10fce9")
ICoreWebView2GetCookiesCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2CookieList* result) = 0;
};
// The cookies arrive as a list object read by index, and it is a snapshot: changes made to the
// store afterwards don't appear in it.
__CRT_UUID_DECL(ICoreWebView2GetCookiesCompletedHandler, 0xd346e752, 0x5ddb, 0x52d1, 0xa4, 0x25, 0x40, 0xb8, 0x4c, 0x10, 0xfc, 0xe9)

MIDL_INTERFACE("63fbf627-ed14-50c3-97b4-4dd3632d5190")
ICoreWebView2TrySuspendCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, BOOL result) = 0;
};
// Carries two answers. errorCode says whether the attempt ran, while result says whether the view
// is now suspended, so S_OK with FALSE means that the view is still running.
__CRT_UUID_DECL(ICoreWebView2TrySuspendCompletedHandler, 0x63fbf627, 0xed14, 0x50c3, 0x97, 0xb4, 0x4d, 0xd3, 0x63, 0x2d, 0x51, 0x90)

MIDL_INTERFACE("9d0483ab-549a-5be6-bdf2-dc9dee48446c")
ICoreWebView2FrameCreatedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2FrameCreatedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2FrameCreatedEventHandler, 0x9d0483ab, 0x549a, 0x5be6, 0xbd, 0xf2, 0xdc, 0x9d, 0xee, 0x48, 0x44, 0x6c)

MIDL_INTERFACE("2cdbc1c4-570f-53a3-9969-e36021fdf5ad")
ICoreWebView2DownloadStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2DownloadStartingEventHandler, 0x2cdbc1c4, 0x570f, 0x53a3, 0x99, 0x69, 0xe3, 0x60, 0x21, 0xfd, 0xf5, 0xad)

MIDL_INTERFACE("8a6b3e24-88c6-5300-90f1-dc23a7c2397e")
ICoreWebView2BytesReceivedChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};
// The sender is the download and not the view, so one handler object can serve several downloads
// and reads the new figure with get_BytesReceived. It may fire often during a transfer, so heavy
// redrawing here is costly.
__CRT_UUID_DECL(ICoreWebView2BytesReceivedChangedEventHandler, 0x8a6b3e24, 0x88c6, 0x5300, 0x90, 0xf1, 0xdc, 0x23, 0xa7, 0xc2, 0x39, 0x7e)

MIDL_INTERFACE("15e3326e-434a-5e1a-ab49-556a2e5d4b26")
ICoreWebView2EstimatedEndTimeChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2EstimatedEndTimeChangedEventHandler, 0x15e3326e, 0x434a, 0x5e1a, 0xab, 0x49, 0x55, 0x6a, 0x2e, 0x5d, 0x4b, 0x26)

MIDL_INTERFACE("c3a67393-3799-5a2b-ad5a-f58dc9717501")
ICoreWebView2StateChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};
// Carries no state of its own; the handler calls get_State on the sender and, for an interruption,
// get_InterruptReason. The names in this group lack the word Download, though the sender type
// shows what they belong to.
__CRT_UUID_DECL(ICoreWebView2StateChangedEventHandler, 0xc3a67393, 0x3799, 0x5a2b, 0xad, 0x5a, 0xf5, 0x8d, 0xc9, 0x71, 0x75, 0x01)

MIDL_INTERFACE("852573b2-85d7-54c7-8884-87dd0f85b204")
ICoreWebView2PrintToPdfCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, BOOL result) = 0;
};
// errorCode reports whether the request could be carried out and result whether the file was
// written, so success needs both to be checked.
__CRT_UUID_DECL(ICoreWebView2PrintToPdfCompletedHandler, 0x852573b2, 0x85d7, 0x54c7, 0x88, 0x84, 0x87, 0xdd, 0x0f, 0x85, 0xb2, 0x04)

MIDL_INTERFACE("1545eb80-2d4d-52f7-abe3-18d656a12c89")
ICoreWebView2ClearBrowsingDataCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};
// One handler type for all three clearing methods. It tells nothing about what was cleared, so the
// caller has to remember what it asked for.
__CRT_UUID_DECL(ICoreWebView2ClearBrowsingDataCompletedHandler, 0x1545eb80, 0x2d4d, 0x52f7, 0xab, 0xe3, 0x18, 0xd6, 0x56, 0xa1, 0x2c, 0x89)

MIDL_INTERFACE("f3d6127e-eb6f-50da-a118-2ec5369978c2")
ICoreWebView2ServerCertificateErrorDetectedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ServerCertificateErrorDetectedEventHandler, 0xf3d6127e, 0xeb6f, 0x50da, 0xa1, 0x18, 0x2e, 0xc5, 0x36, 0x99, 0x78, 0xc2)

MIDL_INTERFACE("7cce9313-355c-576b-af10-127a7c98882f")
ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler, 0x7cce9313, 0x355c, 0x576b, 0xaf, 0x10, 0x12, 0x7a, 0x7c, 0x98, 0x88, 0x2f)

MIDL_INTERFACE("6caaa0d1-1c50-5e55-8ecd-123badcd10d5")
ICoreWebView2PrintCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS result) = 0;
};
// A missing printer is reported through the status and not necessarily through errorCode. Check
// errorCode first and then compare the status with SUCCEEDED.
__CRT_UUID_DECL(ICoreWebView2PrintCompletedHandler, 0x6caaa0d1, 0x1c50, 0x5e55, 0x8e, 0xcd, 0x12, 0x3b, 0xad, 0xcd, 0x10, 0xd5)

MIDL_INTERFACE("11e5cf33-ef4c-5b14-a621-875a945a564f")
ICoreWebView2PrintToPdfStreamCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, IStream* result) = 0;
};
// The stream holds the PDF in memory instead of in a file. The pointer is lent for the call, so
// AddRef it when reading goes on after Invoke has returned.
__CRT_UUID_DECL(ICoreWebView2PrintToPdfStreamCompletedHandler, 0x11e5cf33, 0xef4c, 0x5b14, 0xa6, 0x21, 0x87, 0x5a, 0x94, 0x5a, 0x56, 0x4f)

MIDL_INTERFACE("561a7548-ad65-59cd-9243-ac612cd6781e")
ICoreWebView2LaunchingExternalUriSchemeEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2LaunchingExternalUriSchemeEventHandler, 0x561a7548, 0xad65, 0x59cd, 0x92, 0x43, 0xac, 0x61, 0x2c, 0xd6, 0x78, 0x1e)

MIDL_INTERFACE("39c4d893-2f1c-5cf2-9661-d9c9fa091a13")
ICoreWebView2ScreenCaptureStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ScreenCaptureStartingEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ScreenCaptureStartingEventHandler, 0x39c4d893, 0x2f1c, 0x5cf2, 0x96, 0x61, 0xd9, 0xc9, 0xfa, 0x09, 0x1a, 0x13)

MIDL_INTERFACE("cadd97cc-029f-552c-afee-2408dcb82b53")
ICoreWebView2FrameNameChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, IUnknown* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2FrameNameChangedEventHandler, 0xcadd97cc, 0x029f, 0x552c, 0xaf, 0xee, 0x24, 0x08, 0xdc, 0xb8, 0x2b, 0x53)

MIDL_INTERFACE("82f778c2-dee0-5193-a629-323299c202ce")
ICoreWebView2FrameDestroyedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, IUnknown* args) = 0;
};
// The last event of a frame. Drop stored pointers and tokens here; after it, calls on the frame
// can be expected to fail, and IsDestroyed tells the same to code that still holds the pointer.
__CRT_UUID_DECL(ICoreWebView2FrameDestroyedEventHandler, 0x82f778c2, 0xdee0, 0x5193, 0xa6, 0x29, 0x32, 0x32, 0x99, 0xc2, 0x02, 0xce)

MIDL_INTERFACE("68a10344-3828-5343-a72b-6f51e199cea4")
ICoreWebView2FrameNavigationStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
// Differs from the view's handler in its sender alone: here it is the frame that navigates, so the
// handler knows which one it is. The arguments are the same type, and reading and cancelling work
// alike in both.
__CRT_UUID_DECL(ICoreWebView2FrameNavigationStartingEventHandler, 0x68a10344, 0x3828, 0x5343, 0xa7, 0x2b, 0x6f, 0x51, 0xe1, 0x99, 0xce, 0xa4)

MIDL_INTERFACE("d59bce78-b045-5e48-9250-431bc7364d54")
ICoreWebView2FrameContentLoadingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2FrameContentLoadingEventHandler, 0xd59bce78, 0xb045, 0x5e48, 0x92, 0x50, 0x43, 0x1b, 0xc7, 0x36, 0x4d, 0x54)

MIDL_INTERFACE("8f5d3ad5-33f6-5e57-8386-5dd97bd2fa57")
ICoreWebView2FrameNavigationCompletedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2FrameNavigationCompletedEventHandler, 0x8f5d3ad5, 0x33f6, 0x5e57, 0x83, 0x86, 0x5d, 0xd9, 0x7b, 0xd2, 0xfa, 0x57)

MIDL_INTERFACE("bf78527c-51b1-533a-b46f-6ddd12267750")
ICoreWebView2FrameDOMContentLoadedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2DOMContentLoadedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2FrameDOMContentLoadedEventHandler, 0xbf78527c, 0x51b1, 0x533a, 0xb4, 0x6f, 0x6d, 0xdd, 0x12, 0x26, 0x77, 0x50)

MIDL_INTERFACE("9032e48e-3656-5da1-a9cc-77f4dba22312")
ICoreWebView2FrameWebMessageReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
// Takes the same arguments as the view's message handler. Replies should go through the sender's
// PostWebMessage methods, because posting on the view would reach the main document and not this
// frame.
__CRT_UUID_DECL(ICoreWebView2FrameWebMessageReceivedEventHandler, 0x9032e48e, 0x3656, 0x5da1, 0xa9, 0xcc, 0x77, 0xf4, 0xdb, 0xa2, 0x23, 0x12)

MIDL_INTERFACE("cd6ce93a-5460-537f-92b2-a1441ff567dd")
ICoreWebView2FramePermissionRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2PermissionRequestedEventArgs2* args) = 0;
};
// Receives version 2 of the arguments outright, so Handled is available without QueryInterface.
// The frame's handlers run before the view's, and setting Handled here keeps the request from
// reaching the view's handler as well.
__CRT_UUID_DECL(ICoreWebView2FramePermissionRequestedEventHandler, 0xcd6ce93a, 0x5460, 0x537f, 0x92, 0xb2, 0xa1, 0x44, 0x1f, 0xf5, 0x67, 0xdd)

MIDL_INTERFACE("8391fc61-655c-5abe-84b5-5bfe1d25cc59")
ICoreWebView2FrameChildFrameCreatedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2FrameCreatedEventArgs* args) = 0;
};
// Reports frames nested inside the sender. It has an id of its own but the same arguments as the
// view's event, so the new frame comes from get_Frame in both cases.
__CRT_UUID_DECL(ICoreWebView2FrameChildFrameCreatedEventHandler, 0x8391fc61, 0x655c, 0x5abe, 0x84, 0xb5, 0x5b, 0xfe, 0x1d, 0x25, 0xcc, 0x59)

MIDL_INTERFACE("b3be6ad1-a022-54d8-ab99-742ff5b28e85")
ICoreWebView2FindStartCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};
// Reports that the search session has been set up. Matches and their count reach the host through
// the two change events and their getters, so nothing is passed here but the error.
__CRT_UUID_DECL(ICoreWebView2FindStartCompletedHandler, 0xb3be6ad1, 0xa022, 0x54d8, 0xab, 0x99, 0x74, 0x2f, 0xf5, 0xb2, 0x8e, 0x85)

MIDL_INTERFACE("2777e294-4472-5b96-a776-50a85423de77")
ICoreWebView2FindActiveMatchIndexChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Find* sender, IUnknown* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2FindActiveMatchIndexChangedEventHandler, 0x2777e294, 0x4472, 0x5b96, 0xa7, 0x76, 0x50, 0xa8, 0x54, 0x23, 0xde, 0x77)

MIDL_INTERFACE("62b5969f-3f84-5dca-a96a-997faa7d2cbf")
ICoreWebView2FindMatchCountChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Find* sender, IUnknown* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2FindMatchCountChangedEventHandler, 0x62b5969f, 0x3f84, 0x5dca, 0xa9, 0x6a, 0x99, 0x7f, 0xaa, 0x7d, 0x2c, 0xbf)

MIDL_INTERFACE("e9841e18-4e61-5470-9434-ad29b73c2da5")
ICoreWebView2RasterizationScaleChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};
// Raised by the controller when the scale changes, for example when the window moves to a monitor
// with another DPI. Read the new value with get_RasterizationScale; when bounds are raw pixels,
// the host usually sets them again as well.
__CRT_UUID_DECL(ICoreWebView2RasterizationScaleChangedEventHandler, 0xe9841e18, 0x4e61, 0x5470, 0x94, 0x34, 0xad, 0x29, 0xb7, 0x3c, 0x2d, 0xa5)

// ---------------------------------------------------------------------------
// Objects, event arguments and the view

MIDL_INTERFACE("20792799-f401-5192-8845-a48760377222")
ICoreWebView2Deferral : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};
// Keeps an event open after its handler has returned, for instance while a dialog waits for the
// user. Set the answer on the arguments first and call Complete afterwards, once, on every path: a
// deferral that is dropped without it can leave the page waiting. The arguments must be kept alive
// by AddRef until then.
__CRT_UUID_DECL(ICoreWebView2Deferral, 0x20792799, 0xf401, 0x5192, 0x88, 0x45, 0xa4, 0x87, 0x60, 0x37, 0x72, 0x22)

MIDL_INTERFACE("5dc83ca2-487f-564c-9355-b4288adb493c")
ICoreWebView2Settings : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};
// The getter and setter pairs fill the vtable in this order, so members may not be sorted or
// inserted. BOOL is a 32-bit integer and not C++ bool, so a getter needs a BOOL variable. Changes
// that concern page content, such as script, take effect from the next navigation, so set them
// before the first Navigate.
__CRT_UUID_DECL(ICoreWebView2Settings, 0x5dc83ca2, 0x487f, 0x564c, 0x93, 0x55, 0xb4, 0x28, 0x8a, 0xdb, 0x49, 0x3c)

MIDL_INTERFACE("fa03f4da-68c7-503c-a04c-75e3973f4877")
ICoreWebView2Settings2 : public ICoreWebView2Settings
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};
// The getter shows the string rule used throughout this API: the callee allocates an LPWSTR and
// the caller releases it with CoTaskMemFree, while an LPCWSTR passed in stays the caller's
// property.
__CRT_UUID_DECL(ICoreWebView2Settings2, 0xfa03f4da, 0x68c7, 0x503c, 0xa0, 0x4c, 0x75, 0xe3, 0x97, 0x3f, 0x48, 0x77)

MIDL_INTERFACE("f998af84-c5b9-5212-ae13-52ea1aaad71d")
ICoreWebView2Settings3 : public ICoreWebView2Settings2
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};
// Turns off browser shortcuts such as Ctrl+F, Ctrl+P and F5 without touching text editing keys
// like Ctrl+C. The AcceleratorKeyPressed event is still raised, so the host can supply its own
// commands for them.
__CRT_UUID_DECL(ICoreWebView2Settings3, 0xf998af84, 0xc5b9, 0x5212, 0xae, 0x13, 0x52, 0xea, 0x1a, 0xaa, 0xd7, 0x1d)

MIDL_INTERFACE("646dcccf-abd5-51d8-9fed-9d1d99f4c7d2")
ICoreWebView2Settings4 : public ICoreWebView2Settings3
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
};
// The two settings are independent: the first concerns saving passwords, the second other form
// data such as names and addresses. Turning off one leaves the other as it was.
__CRT_UUID_DECL(ICoreWebView2Settings4, 0x646dcccf, 0xabd5, 0x51d8, 0x9f, 0xed, 0x9d, 0x1d, 0x99, 0xf4, 0xc7, 0xd2)

MIDL_INTERFACE("6b0f1b34-ed39-57bb-8e2b-1838e418b670")
ICoreWebView2Settings5 : public ICoreWebView2Settings4
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
};
// Concerns pinch gestures on touch devices, which scale the picture without changing ZoomFactor.
// IsZoomControlEnabled governs Ctrl with the wheel or plus and minus, so preventing all user zoom
// takes both settings.
__CRT_UUID_DECL(ICoreWebView2Settings5, 0x6b0f1b34, 0xed39, 0x57bb, 0x8e, 0x2b, 0x18, 0x38, 0xe4, 0x18, 0xb6, 0x70)

MIDL_INTERFACE("77ee0d14-2043-5ed4-ab3c-3f5803af1d98")
ICoreWebView2Settings6 : public ICoreWebView2Settings5
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;
};
// The end of the settings chain. An object that implements it must answer QueryInterface for all
// six ids of the chain and for IUnknown; since the inheritance is single, the same pointer is
// right for each of them.
__CRT_UUID_DECL(ICoreWebView2Settings6, 0x77ee0d14, 0x2043, 0x5ed4, 0xab, 0x3c, 0x3f, 0x58, 0x03, 0xaf, 0x1d, 0x98)

MIDL_INTERFACE("2750ef39-5724-5c51-ac49-ba4ffed1112a")
ICoreWebView2HttpHeadersCollectionIterator : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* hasNext) = 0;
};
// Starts on the first header, not before it. Ask get_HasCurrentHeader, read with GetCurrentHeader,
// then MoveNext, and repeat while hasNext is TRUE; calling MoveNext first would skip an entry.
// Both strings from GetCurrentHeader are the caller's to free.
__CRT_UUID_DECL(ICoreWebView2HttpHeadersCollectionIterator, 0x2750ef39, 0x5724, 0x5c51, 0xac, 0x49, 0xba, 0x4f, 0xfe, 0xd1, 0x11, 0x2a)

MIDL_INTERFACE("9544b639-7dd4-5108-9cef-a28b1b6fa3ac")
ICoreWebView2HttpRequestHeaders : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
    virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};
// SetHeader replaces a value, and RemoveHeader exists because a request can still be changed
// before it is sent. GetHeaders returns an iterator over the entries with one name, where
// GetIterator walks them all.
__CRT_UUID_DECL(ICoreWebView2HttpRequestHeaders, 0x9544b639, 0x7dd4, 0x5108, 0x9c, 0xef, 0xa2, 0x8b, 0x1b, 0x6f, 0xa3, 0xac)

MIDL_INTERFACE("90e581a7-f7a3-55c8-a909-541839b35c8a")
ICoreWebView2HttpResponseHeaders : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};
// Not interchangeable with the request headers: the members come in a different order and there is
// AppendHeader in place of SetHeader. Appending keeps earlier values, which is what a response
// needs for repeated headers such as Set-Cookie.
__CRT_UUID_DECL(ICoreWebView2HttpResponseHeaders, 0x90e581a7, 0xf7a3, 0x55c8, 0xa9, 0x09, 0x54, 0x18, 0x39, 0xb3, 0x5c, 0x8a)

MIDL_INTERFACE("675a8823-4c40-5045-a815-92e17a302a8f")
ICoreWebView2WebResourceRequest : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** value) = 0;
};
// The body is a stream and may be null for requests without one, such as a plain GET, so test the
// pointer before reading. The headers object has no setter here: it is changed in place through
// its own methods.
__CRT_UUID_DECL(ICoreWebView2WebResourceRequest, 0x675a8823, 0x4c40, 0x5045, 0xa8, 0x15, 0x92, 0xe1, 0x7a, 0x30, 0x2a, 0x8f)

MIDL_INTERFACE("e3ba143e-09ae-53bf-9c84-796ec7fbc122")
ICoreWebView2WebResourceResponse : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) = 0;
};
// Made by the environment's CreateWebResourceResponse and handed to the view through put_Response.
// The content stream is read after that call, so it must not be rewound or reused by the host
// while the response is in use.
__CRT_UUID_DECL(ICoreWebView2WebResourceResponse, 0xe3ba143e, 0x09ae, 0x53bf, 0x9c, 0x84, 0x79, 0x6e, 0xc7, 0xfb, 0xc1, 0x22)

MIDL_INTERFACE("877b72ab-0f5c-5030-bf62-05be8469e331")
ICoreWebView2NavigationStartingEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;
};
// A server redirect raises the starting event again with IsRedirected TRUE and the same navigation
// id. A policy that checks the address must therefore run on each event and not just on the first,
// and a table keyed by id must accept a repeat. The decision is put_Cancel, set before the handler
// returns, as there is no deferral.
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventArgs, 0x877b72ab, 0x0f5c, 0x5030, 0xbf, 0x62, 0x05, 0xbe, 0x84, 0x69, 0xe3, 0x31)

MIDL_INTERFACE("2f36d4d2-aa35-5739-b4f9-165d5d37f2b7")
ICoreWebView2ContentLoadingEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;
};
// IsErrorPage tells that the content about to appear is the browser's own error page, so scripts
// and state meant for the requested site shouldn't be applied to it.
__CRT_UUID_DECL(ICoreWebView2ContentLoadingEventArgs, 0x2f36d4d2, 0xaa35, 0x5739, 0xb4, 0xf9, 0x16, 0x5d, 0x5d, 0x37, 0xf2, 0xb7)

MIDL_INTERFACE("2d30cf47-eca3-50d5-8a35-87263929315b")
ICoreWebView2SourceChangedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) = 0;
};
// FALSE means that the address changed within the same document, as when going from page#a to
// page#b or through history.pushState. The address bar needs updating either way, but state tied
// to the document should be kept in that case.
__CRT_UUID_DECL(ICoreWebView2SourceChangedEventArgs, 0x2d30cf47, 0xeca3, 0x50d5, 0x8a, 0x35, 0x87, 0x26, 0x39, 0x29, 0x31, 0x5b)

MIDL_INTERFACE("73278580-2f45-570a-9547-c123c174fa29")
ICoreWebView2NavigationCompletedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;
};
// Look at get_IsSuccess first; the status explains a failure. The navigation id matches the one
// given in the starting and content-loading arguments, which lets the host ignore the end of a
// navigation that has already been replaced.
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventArgs, 0x73278580, 0x2f45, 0x570a, 0x95, 0x47, 0xc1, 0x23, 0xc1, 0x74, 0xfa, 0x29)

MIDL_INTERFACE("e0a6cf6f-bff2-5b9c-9674-c83841d652da")
ICoreWebView2NavigationCompletedEventArgs2 : public ICoreWebView2NavigationCompletedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) = 0;
};
// Adds the server's answer, which WEB_ERROR_STATUS can't express: a missing page shows up as 404
// here and has no enumerator there. If no response arrived, for example when the host name wasn't
// resolved, there is no code to rely on.
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventArgs2, 0xe0a6cf6f, 0xbff2, 0x5b9c, 0x96, 0x74, 0xc8, 0x38, 0x41, 0xd6, 0x52, 0xda)

MIDL_INTERFACE("16768f6a-bb5e-5cbc-a740-b803dce985bf")
ICoreWebView2ScriptDialogOpeningEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Accept() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
// Raised when AreDefaultScriptDialogsEnabled is FALSE. Returning without Accept is the same as
// pressing cancel. For a prompt, call put_ResultText and then Accept; a dialog of the host's own
// should be shown under a deferral, because running a message loop inside the handler can re-enter
// the control.
__CRT_UUID_DECL(ICoreWebView2ScriptDialogOpeningEventArgs, 0x16768f6a, 0xbb5e, 0x5cbc, 0xa7, 0x40, 0xb8, 0x03, 0xdc, 0xe9, 0x85, 0xbf)

MIDL_INTERFACE("0d77da9e-6da6-5c4b-9ae2-84a4d83e0f6e")
ICoreWebView2PermissionRequestedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
// The state starts as DEFAULT, so a handler that does nothing leaves the browser to ask. To decide
// later, take the deferral before returning, then call put_State and finally Complete. The address
// identifies the requesting page and may be that of a frame.
__CRT_UUID_DECL(ICoreWebView2PermissionRequestedEventArgs, 0x0d77da9e, 0x6da6, 0x5c4b, 0x9a, 0xe2, 0x84, 0xa4, 0xd8, 0x3e, 0x0f, 0x6e)

MIDL_INTERFACE("004c999b-07e0-5904-942a-835b6c614a38")
ICoreWebView2PermissionRequestedEventArgs2 : public ICoreWebView2PermissionRequestedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
};
// Handled stops the event from going on from a frame's handler to the view's. It is not itself an
// answer: the permission still follows the state set on the same arguments.
__CRT_UUID_DECL(ICoreWebView2PermissionRequestedEventArgs2, 0x004c999b, 0x07e0, 0x5904, 0x94, 0x2a, 0x83, 0x5b, 0x6c, 0x61, 0x4a, 0x38)

MIDL_INTERFACE("b1b2f4ff-b33f-5b32-93a4-7b7aaa88d526")
ICoreWebView2PermissionRequestedEventArgs3 : public ICoreWebView2PermissionRequestedEventArgs2
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) = 0;
};
// By default the real control stores the user's decision in the profile and doesn't raise the
// event again for that site. Setting FALSE makes the host decide each time, which is needed if its
// own policy may change.
__CRT_UUID_DECL(ICoreWebView2PermissionRequestedEventArgs3, 0xb1b2f4ff, 0xb33f, 0x5b32, 0x93, 0xa4, 0x7b, 0x7a, 0xaa, 0x88, 0xd5, 0x26)

MIDL_INTERFACE("0feb1745-11ff-5d02-88b7-5221ea235382")
ICoreWebView2ProcessFailedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) = 0;
};
// This first form tells just which kind of process failed. QueryInterface for version 2 may fail
// on an older runtime, so the recovery should be chosen from the kind alone and the rest used for
// logging.
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventArgs, 0x0feb1745, 0x11ff, 0x5d02, 0x88, 0xb7, 0x52, 0x21, 0xea, 0x23, 0x53, 0x82)

MIDL_INTERFACE("100073a0-a6ae-5216-8f26-d8d91999ad00")
ICoreWebView2ProcessFailedEventArgs2 : public ICoreWebView2ProcessFailedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExitCode(int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** value) = 0;
};
// Adds details for diagnosis. The process description is a string the caller must free and may be
// empty, and the frame list comes as a pointer type that can be received here but not read.
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventArgs2, 0x100073a0, 0xa6ae, 0x5216, 0x8f, 0x26, 0xd8, 0xd9, 0x19, 0x99, 0xad, 0x00)

MIDL_INTERFACE("29b96a2c-3c31-571c-b373-2945e14809e8")
ICoreWebView2WebMessageReceivedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};
// A page that posts the string hi yields hi from TryGetWebMessageAsString and the quoted text from
// get_WebMessageAsJson. If the page posted an object or a number, the Try method fails, so test
// its HRESULT before using the pointer. Check get_Source too, since any page loaded in the view
// can post messages.
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventArgs, 0x29b96a2c, 0x3c31, 0x571c, 0xb3, 0x73, 0x29, 0x45, 0xe1, 0x48, 0x09, 0xe8)

MIDL_INTERFACE("547ecf9b-6200-54e6-9af3-d51b87d04eb7")
ICoreWebView2WindowFeatures : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) = 0;
};
// HasPosition says whether Left and Top mean anything, and HasSize does the same for Height and
// Width. Test them first, because a page may give a size without a position. Note that Height
// stands before Width in the vtable, so an implementation that swaps them returns the wrong
// numbers without a compiler error.
__CRT_UUID_DECL(ICoreWebView2WindowFeatures, 0x547ecf9b, 0x6200, 0x54e6, 0x9a, 0xf3, 0xd5, 0x1b, 0x87, 0xd0, 0x4e, 0xb7)

MIDL_INTERFACE("ae325f08-cbec-5489-9bbd-8aae60e8ce76")
ICoreWebView2NewWindowRequestedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) = 0;
};
// For NewWindow and Handled the setter precedes the getter, the reverse of the settings interface,
// and the order must stay. To host the popup, take a deferral, create a view in the same
// environment, pass it to put_NewWindow before it has navigated, and Complete. Setting Handled
// without a window suppresses the popup.
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventArgs, 0xae325f08, 0xcbec, 0x5489, 0x9b, 0xbd, 0x8a, 0xae, 0x60, 0xe8, 0xce, 0x76)

MIDL_INTERFACE("af3a1e8c-d6cc-5b57-aaea-3461bd878607")
ICoreWebView2NewWindowRequestedEventArgs2 : public ICoreWebView2NewWindowRequestedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) = 0;
};
// The name given as the second argument of window.open, or a link's target. It lets a host reuse a
// window it has already opened under that name.
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventArgs2, 0xaf3a1e8c, 0xd6cc, 0x5b57, 0xaa, 0xea, 0x34, 0x61, 0xbd, 0x87, 0x86, 0x07)

MIDL_INTERFACE("e6729385-026e-54e7-821d-77a9f7c866e4")
ICoreWebView2AcceleratorKeyPressedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
};
// Offers the key data twice: as the raw lParam and already split into the physical key status.
// Setting Handled keeps the browser and the page from acting on the key, so set it just for
// shortcuts the host really carries out.
__CRT_UUID_DECL(ICoreWebView2AcceleratorKeyPressedEventArgs, 0xe6729385, 0x026e, 0x54e7, 0x82, 0x1d, 0x77, 0xa9, 0xf7, 0xc8, 0x66, 0xe4)

MIDL_INTERFACE("4b27ad98-613e-5201-aa77-6152d0958740")
ICoreWebView2MoveFocusRequestedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
};
// When the host moves focus to another control itself, it should set Handled; otherwise the
// control goes on with its own choice and focus can move twice.
__CRT_UUID_DECL(ICoreWebView2MoveFocusRequestedEventArgs, 0x4b27ad98, 0x613e, 0x5201, 0xaa, 0x77, 0x61, 0x52, 0xd0, 0x95, 0x87, 0x40)

MIDL_INTERFACE("fbdb5dea-bad5-589e-8adc-b4c12a19abbc")
ICoreWebView2DevToolsProtocolEventReceivedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* value) = 0;
};
// The event's parameters as a JSON object, in the shape the DevTools protocol defines for that
// event. The string is the caller's to free.
__CRT_UUID_DECL(ICoreWebView2DevToolsProtocolEventReceivedEventArgs, 0xfbdb5dea, 0xbad5, 0x589e, 0x8a, 0xdc, 0xb4, 0xc1, 0x2a, 0x19, 0xab, 0xbc)

MIDL_INTERFACE("34873346-f2d3-5f65-a17f-29d955c27489")
ICoreWebView2DevToolsProtocolEventReceivedEventArgs2 : public ICoreWebView2DevToolsProtocolEventReceivedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_SessionId(LPWSTR* value) = 0;
};
// Names the target session an event came from, and is empty for the view's main one. It matters
// after attaching to further targets such as frames or workers, where equal events arrive from
// several sources.
__CRT_UUID_DECL(ICoreWebView2DevToolsProtocolEventReceivedEventArgs2, 0x34873346, 0xf2d3, 0x5f65, 0xa1, 0x7f, 0x29, 0xd9, 0x55, 0xc2, 0x74, 0x89)

MIDL_INTERFACE("afd19716-fc14-591a-ad18-52d5d88bcb79")
ICoreWebView2DevToolsProtocolEventReceiver : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_DevToolsProtocolEventReceived(ICoreWebView2DevToolsProtocolEventReceivedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DevToolsProtocolEventReceived(EventRegistrationToken token) = 0;
};
// One receiver stands for one event name, given when it was obtained from the view. Keep it along
// with the token, because removal goes through the same receiver. Most domains are silent until
// their enable method, for example Network.enable, has been called through
// CallDevToolsProtocolMethod.
__CRT_UUID_DECL(ICoreWebView2DevToolsProtocolEventReceiver, 0xafd19716, 0xfc14, 0x591a, 0xad, 0x18, 0x52, 0xd5, 0xd8, 0x8b, 0xcb, 0x79)

MIDL_INTERFACE("4810ab5b-458b-58e0-af2f-33757f1ba081")
ICoreWebView2WebResourceRequestedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) = 0;
};
// No response is set at first, and leaving it so lets the request go on to the network, with any
// changes made to its headers. Supplying one with put_Response answers the request without the
// network. A response that takes time to prepare needs the deferral, completed after put_Response.
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventArgs, 0x4810ab5b, 0x458b, 0x58e0, 0xaf, 0x2f, 0x33, 0x75, 0x7f, 0x1b, 0xa0, 0x81)

MIDL_INTERFACE("894df21a-cfec-51e0-abc7-37821d0604eb")
ICoreWebView2WebResourceRequestedEventArgs2 : public ICoreWebView2WebResourceRequestedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) = 0;
};
// Tells whether a document or a worker made the request. It goes with the filters that take source
// kinds; here the value names the origin of one request and not a set to match.
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventArgs2, 0x894df21a, 0xcfec, 0x51e0, 0xab, 0xc7, 0x37, 0x82, 0x1d, 0x06, 0x04, 0xeb)

MIDL_INTERFACE("efefd523-8e4a-59e2-9363-51ceaa39c882")
ICoreWebView2DownloadOperation : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) = 0;
};
// Outlives the event that delivered it, so keep a reference to follow the transfer.
// TotalBytesToReceive is -1 when the size is unknown, so check it before working out a percentage:
// 50 of 200 bytes is 25, but 50 of -1 is nonsense. Resume is meaningful after an interruption for
// which get_CanResume gives TRUE.
__CRT_UUID_DECL(ICoreWebView2DownloadOperation, 0xefefd523, 0x8e4a, 0x59e2, 0x93, 0x63, 0x51, 0xce, 0xaa, 0x39, 0xc8, 0x82)

MIDL_INTERFACE("ee6c3764-7afc-58df-99c0-4df399756fec")
ICoreWebView2DownloadStartingEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
// put_ResultFilePath takes a full path, name included. Handled hides the browser's own download
// display but doesn't stop the transfer, which is what Cancel does. Taking the deferral leaves
// time to ask the user for a path.
__CRT_UUID_DECL(ICoreWebView2DownloadStartingEventArgs, 0xee6c3764, 0x7afc, 0x58df, 0x99, 0xc0, 0x4d, 0xf3, 0x99, 0x75, 0x6f, 0xec)

MIDL_INTERFACE("dbe55c4f-23e1-5e1b-9a48-25fb1cce33c5")
ICoreWebView2LaunchingExternalUriSchemeEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) = 0;
};
// Raised before the system is asked to open an address such as mailto. Cancel suppresses both the
// browser's dialog and the launch. The initiating origin can be empty when the page has none that
// can be named, so a rule based on it needs a case for that.
__CRT_UUID_DECL(ICoreWebView2LaunchingExternalUriSchemeEventArgs, 0xdbe55c4f, 0x23e1, 0x5e1b, 0x9a, 0x48, 0x25, 0xfb, 0x1c, 0xce, 0x33, 0xc5)

MIDL_INTERFACE("ed5b3ff6-a6df-5c00-8ece-e121fe42be98")
ICoreWebView2ServerCertificateErrorDetectedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
// The action decides whether loading continues despite the certificate error. The certificate
// pointer can be received but its fields can't be read through this header, so a decision has to
// rest on the status and the request address.
__CRT_UUID_DECL(ICoreWebView2ServerCertificateErrorDetectedEventArgs, 0xed5b3ff6, 0xa6df, 0x5c00, 0x8e, 0xce, 0xe1, 0x21, 0xfe, 0x42, 0xbe, 0x98)

MIDL_INTERFACE("2d7d535b-da53-5252-b641-35454fe4b672")
ICoreWebView2ScreenCaptureStartingEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) = 0;
};
// Cancel refuses the capture, while Handled stops the event from being passed on to further
// handlers; neither implies the other. A host that wants to ask the user first takes the deferral.
__CRT_UUID_DECL(ICoreWebView2ScreenCaptureStartingEventArgs, 0x2d7d535b, 0xda53, 0x5252, 0xb6, 0x41, 0x35, 0x45, 0x4f, 0xe4, 0xb6, 0x72)

MIDL_INTERFACE("f4314659-3f4c-5843-bf6c-f22271e31034")
ICoreWebView2Cookie : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Expires(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Expires(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* value) = 0;
};
// Name, domain and path have getters alone because together they identify a cookie; to change one,
// create a new cookie. Expires counts seconds since 1 January 1970, so one day ahead is now +
// 86400, and a session cookie reads as -1. Setters alter just this object until AddOrUpdateCookie
// stores it.
__CRT_UUID_DECL(ICoreWebView2Cookie, 0xf4314659, 0x3f4c, 0x5843, 0xbf, 0x6c, 0xf2, 0x22, 0x71, 0xe3, 0x10, 0x34)

MIDL_INTERFACE("3e623089-e82b-5841-8bbf-091665e9d041")
ICoreWebView2CookieList : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Count(UINT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** cookie) = 0;
};
// Valid indexes run from 0 to Count - 1, and an empty list has Count 0. The count is unsigned, so
// a loop written as index <= Count - 1 would run on with an empty list; use index < Count. Each
// cookie returned carries a reference that the caller releases.
__CRT_UUID_DECL(ICoreWebView2CookieList, 0x3e623089, 0xe82b, 0x5841, 0x8b, 0xbf, 0x09, 0x16, 0x65, 0xe9, 0xd0, 0x41)

MIDL_INTERFACE("50db4b55-b0d2-54d7-9889-012a7fca9a59")
ICoreWebView2CookieManager : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path, ICoreWebView2Cookie** cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie* cookieParam, ICoreWebView2Cookie** cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR name, LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAllCookies() = 0;
};
// CreateCookie and CopyCookie make loose objects and leave the store alone; AddOrUpdateCookie
// writes one to it. Reading is asynchronous through the handler, whereas the deletions take no
// handler and report no completion. DeleteCookies selects by address, and its sibling by domain
// and path.
__CRT_UUID_DECL(ICoreWebView2CookieManager, 0x50db4b55, 0xb0d2, 0x54d7, 0x98, 0x89, 0x01, 0x2a, 0x7f, 0xca, 0x9a, 0x59)

MIDL_INTERFACE("da800644-a777-5edc-ab11-a40d57811d74")
ICoreWebView2PrintSettings : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Orientation(COREWEBVIEW2_PRINT_ORIENTATION* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Orientation(COREWEBVIEW2_PRINT_ORIENTATION value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ScaleFactor(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ScaleFactor(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PageWidth(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PageWidth(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PageHeight(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PageHeight(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MarginTop(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MarginTop(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MarginBottom(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MarginBottom(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MarginLeft(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MarginLeft(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MarginRight(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MarginRight(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldPrintBackgrounds(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ShouldPrintBackgrounds(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldPrintSelectionOnly(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ShouldPrintSelectionOnly(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldPrintHeaderAndFooter(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ShouldPrintHeaderAndFooter(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HeaderTitle(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_HeaderTitle(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FooterUri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FooterUri(LPCWSTR value) = 0;
};
// Page size and margins are in inches. A4 is 210 x 297 mm, which gives 210 / 25.4 = 8.27 by 297 /
// 25.4 = 11.69. ScaleFactor is a ratio where 1.0 means 100 percent, not 100. The header title and
// footer address show just when ShouldPrintHeaderAndFooter is TRUE.
__CRT_UUID_DECL(ICoreWebView2PrintSettings, 0xda800644, 0xa777, 0x5edc, 0xab, 0x11, 0xa4, 0x0d, 0x57, 0x81, 0x1d, 0x74)

MIDL_INTERFACE("9fffc260-b4a4-5b63-b9d5-7d1c7d61a018")
ICoreWebView2FrameCreatedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** value) = 0;
};
// The getter returns a counted reference. Register the frame's events inside this handler, before
// it returns, or the first events of the new frame may be missed.
__CRT_UUID_DECL(ICoreWebView2FrameCreatedEventArgs, 0x9fffc260, 0xb4a4, 0x5b63, 0xb9, 0xd5, 0x7d, 0x1c, 0x7d, 0x61, 0xa0, 0x18)

MIDL_INTERFACE("eeb93311-6f81-5af4-be9b-9d6016698e00")
ICoreWebView2Frame : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NameChanged(ICoreWebView2FrameNameChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScriptWithOrigins(LPCWSTR name, VARIANT* object, UINT32 originsCount, LPCWSTR* origins) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) = 0;
};
// originsCount must equal the number of strings in origins, as the array has no end marker. A host
// object is exposed to the frame for the listed origins alone. Keep the token of each add method,
// since the matching remove method takes that value and not the handler.
__CRT_UUID_DECL(ICoreWebView2Frame, 0xeeb93311, 0x6f81, 0x5af4, 0xbe, 0x9b, 0x9d, 0x60, 0x16, 0x69, 0x8e, 0x00)

MIDL_INTERFACE("ffe6e23f-dcd4-56b0-aa8f-b32bac8ba403")
ICoreWebView2Frame2 : public ICoreWebView2Frame
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2FrameContentLoadingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2FrameNavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2FrameDOMContentLoadedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
};
// Gives a frame the navigation, script and message abilities the view has for its main document.
// ExecuteScript runs in this frame's document; the completion handler type is the view's, while
// the event handlers have their own types with the frame as sender.
__CRT_UUID_DECL(ICoreWebView2Frame2, 0xffe6e23f, 0xdcd4, 0x56b0, 0xaa, 0x8f, 0xb3, 0x2b, 0xac, 0x8b, 0xa4, 0x03)

MIDL_INTERFACE("30276e3b-181f-5279-915e-0d167966691d")
ICoreWebView2Frame3 : public ICoreWebView2Frame2
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2FramePermissionRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
};
// With this event a frame's request can be answered at the frame, which knows who asked, before
// the view sees it.
__CRT_UUID_DECL(ICoreWebView2Frame3, 0x30276e3b, 0x181f, 0x5279, 0x91, 0x5e, 0x0d, 0x16, 0x79, 0x66, 0x69, 0x1d)

MIDL_INTERFACE("c0bd19a9-f7e3-5f02-87ba-b6240ce72623")
ICoreWebView2Frame4 : public ICoreWebView2Frame3
{
public:
};
// Adds an id but no vtable slots, so version 5 continues straight after version 3. Counting
// IUnknown's 3 slots, then 8, 13 and 2, get_FrameId lands at index 26. A member added here moves
// it and everything after it, so callers and the simulated runtime must be rebuilt together.
__CRT_UUID_DECL(ICoreWebView2Frame4, 0xc0bd19a9, 0xf7e3, 0x5f02, 0x87, 0xba, 0xb6, 0x24, 0x0c, 0xe7, 0x26, 0x23)

MIDL_INTERFACE("38e87b50-91ea-5f8d-bad8-d539d025f642")
ICoreWebView2Frame5 : public ICoreWebView2Frame4
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* value) = 0;
};
// An id for the frame that stays the same while the frame exists, useful as a key where the
// pointer is awkward to compare. The view has the same getter for its main frame in its own chain.
__CRT_UUID_DECL(ICoreWebView2Frame5, 0x38e87b50, 0x91ea, 0x5f8d, 0xba, 0xd8, 0xd5, 0x39, 0xd0, 0x25, 0xf6, 0x42)

MIDL_INTERFACE("fbab62a6-01c3-5707-ac29-4b2dc1c85487")
ICoreWebView2Frame6 : public ICoreWebView2Frame5
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Frame6, 0xfbab62a6, 0x01c3, 0x5707, 0xac, 0x29, 0x4b, 0x2d, 0xc1, 0xc8, 0x54, 0x87)

MIDL_INTERFACE("2d3e93fc-46b1-5d9b-b641-81192635014f")
ICoreWebView2Frame7 : public ICoreWebView2Frame6
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameChildFrameCreatedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
};
// Lets frames be followed to any depth: in the handler, query the new child for this same
// interface and register again. The view's own event reports first-level frames, so without this
// step nested frames stay unseen.
__CRT_UUID_DECL(ICoreWebView2Frame7, 0x2d3e93fc, 0x46b1, 0x5d9b, 0xb6, 0x41, 0x81, 0x19, 0x26, 0x35, 0x01, 0x4f)

MIDL_INTERFACE("a62b1666-df04-5b48-8050-d804b22f4efb")
ICoreWebView2Profile : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadFolderPath(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadFolderPath(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) = 0;
};
// Name, privacy mode and path are read-only because they are settled when the controller is
// created. The color scheme and the download folder can change later, and they apply to every view
// that shares the profile, not just to the one it was obtained from.
__CRT_UUID_DECL(ICoreWebView2Profile, 0xa62b1666, 0xdf04, 0x5b48, 0x80, 0x50, 0xd8, 0x04, 0xb2, 0x2f, 0x4e, 0xfb)

MIDL_INTERFACE("2be8cabd-5c3b-5142-8ee9-346ba63b1305")
ICoreWebView2Profile2 : public ICoreWebView2Profile
{
public:
    virtual HRESULT STDMETHODCALLTYPE ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS dataKinds, ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearBrowsingDataInTimeRange(COREWEBVIEW2_BROWSING_DATA_KINDS dataKinds, double startTime, double endTime, ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
};
// Three ways to clear, all finishing through the same handler. Times are seconds since 1 January
// 1970, so the last hour runs from now - 3600 to now. Data can still be present until the handler
// is invoked, so wait for it before closing the view if clearing has to be complete.
__CRT_UUID_DECL(ICoreWebView2Profile2, 0x2be8cabd, 0x5c3b, 0x5142, 0x8e, 0xe9, 0x34, 0x6b, 0xa6, 0x3b, 0x13, 0x05)

MIDL_INTERFACE("862dca8f-cd68-5c6f-99f0-c82aae855308")
ICoreWebView2FindOptions : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_FindTerm(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FindTerm(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsCaseSensitive(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCaseSensitive(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldHighlightAllMatches(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ShouldHighlightAllMatches(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldMatchWord(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ShouldMatchWord(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SuppressDefaultFindDialog(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SuppressDefaultFindDialog(BOOL value) = 0;
};
// A plain bag of choices that takes effect when it is given to Start. SuppressDefaultFindDialog
// belongs to hosts that draw their own search bar; with it FALSE the browser's bar appears as
// well.
__CRT_UUID_DECL(ICoreWebView2FindOptions, 0x862dca8f, 0xcd68, 0x5c6f, 0x99, 0xf0, 0xc8, 0x2a, 0xae, 0x85, 0x53, 0x08)

MIDL_INTERFACE("83a65624-03a2-5076-aa15-a16970686443")
ICoreWebView2Find : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ActiveMatchIndex(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MatchCount(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ActiveMatchIndexChanged(ICoreWebView2FindActiveMatchIndexChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ActiveMatchIndexChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MatchCountChanged(ICoreWebView2FindMatchCountChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MatchCountChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(ICoreWebView2FindOptions* options, ICoreWebView2FindStartCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindNext() = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPrevious() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};
// Start opens a session, FindNext and FindPrevious move within it, and Stop ends it and removes
// the highlighting. Register for the two change events before Start so that the first results
// aren't missed. Count and index are signed, so check for negative values before showing them as a
// position.
__CRT_UUID_DECL(ICoreWebView2Find, 0x83a65624, 0x03a2, 0x5076, 0xaa, 0x15, 0xa1, 0x69, 0x70, 0x68, 0x64, 0x43)

MIDL_INTERFACE("f7d4c330-c4b5-58ac-859b-2ea60d7810a1")
ICoreWebView2 : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream, ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};
// The base of the view's chain, with 58 members of its own, so with IUnknown's three the next
// version starts at slot 61. Calls that need the browser process return at once and finish through
// a handler, so S_OK from Navigate or ExecuteScript means accepted and not done. Events arrive on
// the thread that created the view, which therefore must pump messages.
__CRT_UUID_DECL(ICoreWebView2, 0xf7d4c330, 0xc4b5, 0x58ac, 0x85, 0x9b, 0x2e, 0xa6, 0x0d, 0x78, 0x10, 0xa1)

MIDL_INTERFACE("6781fa35-9ff6-543a-8671-ee494848d029")
ICoreWebView2_2 : public ICoreWebView2
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** value) = 0;
};
// NavigateWithWebResourceRequest is the way to send a POST or extra headers, with a request made
// by the second environment version. get_Environment leads back to the creator, so code that holds
// just a view can still make requests, responses and print settings.
__CRT_UUID_DECL(ICoreWebView2_2, 0x6781fa35, 0x9ff6, 0x543a, 0x86, 0x71, 0xee, 0x49, 0x48, 0x48, 0xd0, 0x29)

MIDL_INTERFACE("cc66af89-c814-5f50-87ec-17fd545dbb4f")
ICoreWebView2_3 : public ICoreWebView2_2
{
public:
    virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) = 0;
};
// TrySuspend works on a view that isn't visible, so call put_IsVisible with FALSE on the
// controller first. Making it visible again resumes it, as does Resume. The folder mapping serves
// local files under a made-up host name; it has to be set before navigating there, and the access
// kind limits use by other origins.
__CRT_UUID_DECL(ICoreWebView2_3, 0xcc66af89, 0xc814, 0x5f50, 0x87, 0xec, 0x17, 0xfd, 0x54, 0x5d, 0xbb, 0x4f)

MIDL_INTERFACE("854f6477-3e66-5784-b982-376c043c94e9")
ICoreWebView2_4 : public ICoreWebView2_3
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};
// Frame and download events both hand out objects with events of their own, so the handler's main
// work is to register on those before returning.
__CRT_UUID_DECL(ICoreWebView2_4, 0x854f6477, 0x3e66, 0x5784, 0xb9, 0x82, 0x37, 0x6c, 0x04, 0x3c, 0x94, 0xe9)

MIDL_INTERFACE("eeb5632f-b620-55ab-b5ef-21851ec8a70a")
ICoreWebView2_5 : public ICoreWebView2_4
{
public:
};
// Exists to keep the numbering unbroken, so that version 6 has a predecessor to derive from and a
// query for this id can still be answered.
__CRT_UUID_DECL(ICoreWebView2_5, 0xeeb5632f, 0xb620, 0x55ab, 0xb5, 0xef, 0x21, 0x85, 0x1e, 0xc8, 0xa7, 0x0a)

MIDL_INTERFACE("38fde5f0-808f-58db-852d-fbcfc120d6f5")
ICoreWebView2_6 : public ICoreWebView2_5
{
public:
    virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_6, 0x38fde5f0, 0x808f, 0x58db, 0x85, 0x2d, 0xfb, 0xcf, 0xc1, 0x20, 0xd6, 0xf5)

MIDL_INTERFACE("9e81ec78-843e-5f15-b605-7affa0a8b003")
ICoreWebView2_7 : public ICoreWebView2_6
{
public:
    virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR ResultFilePath, ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintToPdfCompletedHandler* handler) = 0;
};
// The settings may be null to print with defaults. ResultFilePath names the output file, and the
// outcome arrives in the handler's BOOL. Just one PDF print can be in progress per view, so start
// the next after the handler has run.
__CRT_UUID_DECL(ICoreWebView2_7, 0x9e81ec78, 0x843e, 0x5f15, 0xb6, 0x05, 0x7a, 0xff, 0xa0, 0xa8, 0xb0, 0x03)

MIDL_INTERFACE("71ca0c2a-2835-5255-b4eb-026b56976a2c")
ICoreWebView2_8 : public ICoreWebView2_7
{
public:
};
// Versions 8 to 12 add no members, so get_Profile in version 13 takes the slot right after
// PrintToPdf: index 79, counting from 0 with IUnknown's three included.
__CRT_UUID_DECL(ICoreWebView2_8, 0x71ca0c2a, 0x2835, 0x5255, 0xb4, 0xeb, 0x02, 0x6b, 0x56, 0x97, 0x6a, 0x2c)

MIDL_INTERFACE("2bd6e415-276f-5e93-9f00-4c2464dfd48f")
ICoreWebView2_9 : public ICoreWebView2_8
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_9, 0x2bd6e415, 0x276f, 0x5e93, 0x9f, 0x00, 0x4c, 0x24, 0x64, 0xdf, 0xd4, 0x8f)

MIDL_INTERFACE("84875e43-2f6d-5b6b-823f-32306d8825b7")
ICoreWebView2_10 : public ICoreWebView2_9
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_10, 0x84875e43, 0x2f6d, 0x5b6b, 0x82, 0x3f, 0x32, 0x30, 0x6d, 0x88, 0x25, 0xb7)

MIDL_INTERFACE("0d7bce51-a774-5698-bc85-821bac149721")
ICoreWebView2_11 : public ICoreWebView2_10
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_11, 0x0d7bce51, 0xa774, 0x5698, 0xbc, 0x85, 0x82, 0x1b, 0xac, 0x14, 0x97, 0x21)

MIDL_INTERFACE("04057ccc-7349-5e0a-942b-cd9ca4896f19")
ICoreWebView2_12 : public ICoreWebView2_11
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_12, 0x04057ccc, 0x7349, 0x5e0a, 0x94, 0x2b, 0xcd, 0x9c, 0xa4, 0x89, 0x6f, 0x19)

MIDL_INTERFACE("b72ded48-7db6-580a-9477-ebff8323ea66")
ICoreWebView2_13 : public ICoreWebView2_12
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** value) = 0;
};
// Returns the base profile interface; clearing data needs a QueryInterface from it to version 2.
// Views with the same profile name under one user data folder share cookies and cache, so clearing
// here affects them all.
__CRT_UUID_DECL(ICoreWebView2_13, 0xb72ded48, 0x7db6, 0x580a, 0x94, 0x77, 0xeb, 0xff, 0x83, 0x23, 0xea, 0x66)

MIDL_INTERFACE("0a499f85-9113-58c5-a7be-a4b3d98f6d88")
ICoreWebView2_14 : public ICoreWebView2_13
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* handler) = 0;
};
// ClearServerCertificateErrorActions forgets the earlier ALWAYS_ALLOW answers. Until it has
// finished, a host that was once allowed can load without raising the event again.
__CRT_UUID_DECL(ICoreWebView2_14, 0x0a499f85, 0x9113, 0x58c5, 0xa7, 0xbe, 0xa4, 0xb3, 0xd9, 0x8f, 0x6d, 0x88)

MIDL_INTERFACE("e3b86e74-10c6-550c-ba40-ff2f3736a5f8")
ICoreWebView2_15 : public ICoreWebView2_14
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_15, 0xe3b86e74, 0x10c6, 0x550c, 0xba, 0x40, 0xff, 0x2f, 0x37, 0x36, 0xa5, 0xf8)

MIDL_INTERFACE("0caa34cd-548e-5131-84f1-2f2257b8adfa")
ICoreWebView2_16 : public ICoreWebView2_15
{
public:
    virtual HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND printDialogKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrintToPdfStream(ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintToPdfStreamCompletedHandler* handler) = 0;
};
// Print sends the page to a printer without a dialog, ShowPrintUI opens one and has no completion
// handler, and PrintToPdfStream yields the bytes without a file on disk. Both calls with settings
// take the object made by the environment's CreatePrintSettings.
__CRT_UUID_DECL(ICoreWebView2_16, 0x0caa34cd, 0x548e, 0x5131, 0x84, 0xf1, 0x2f, 0x22, 0x57, 0xb8, 0xad, 0xfa)

MIDL_INTERFACE("27062ef3-f7ee-54fb-8309-f98e42de84ba")
ICoreWebView2_17 : public ICoreWebView2_16
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_17, 0x27062ef3, 0xf7ee, 0x54fb, 0x83, 0x09, 0xf9, 0x8e, 0x42, 0xde, 0x84, 0xba)

MIDL_INTERFACE("e6f4d238-637a-58a0-9038-ce6403d26730")
ICoreWebView2_18 : public ICoreWebView2_17
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(ICoreWebView2LaunchingExternalUriSchemeEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme(EventRegistrationToken token) = 0;
};
// Registering here is how a host puts its own question in place of the browser's before another
// program is started for a custom address.
__CRT_UUID_DECL(ICoreWebView2_18, 0xe6f4d238, 0x637a, 0x58a0, 0x90, 0x38, 0xce, 0x64, 0x03, 0xd2, 0x67, 0x30)

MIDL_INTERFACE("fb0e4f2c-1de5-5a2f-8550-07e68b8365eb")
ICoreWebView2_19 : public ICoreWebView2_18
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_19, 0xfb0e4f2c, 0x1de5, 0x5a2f, 0x85, 0x50, 0x07, 0xe6, 0x8b, 0x83, 0x65, 0xeb)

MIDL_INTERFACE("220ece1e-6542-5bd6-be47-7bc0c657297c")
ICoreWebView2_20 : public ICoreWebView2_19
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* value) = 0;
};
// Identifies the main frame with the same kind of id that the frame interface returns for child
// frames, so one table keyed by id can hold the whole page.
__CRT_UUID_DECL(ICoreWebView2_20, 0x220ece1e, 0x6542, 0x5bd6, 0xbe, 0x47, 0x7b, 0xc0, 0xc6, 0x57, 0x29, 0x7c)

MIDL_INTERFACE("cdd360a9-7832-594c-8161-d1822301b8ad")
ICoreWebView2_21 : public ICoreWebView2_20
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_21, 0xcdd360a9, 0x7832, 0x594c, 0x81, 0x61, 0xd1, 0x82, 0x23, 0x01, 0xb8, 0xad)

MIDL_INTERFACE("3a96d753-32b3-5dd0-a335-958ef49ddb8a")
ICoreWebView2_22 : public ICoreWebView2_21
{
public:
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) = 0;
};
// The longer form of the base interface's filter call, with the source kinds added so that worker
// requests can be matched as well. A filter is removed by repeating the values it was added with,
// so store the address pattern, context and kinds together.
__CRT_UUID_DECL(ICoreWebView2_22, 0x3a96d753, 0x32b3, 0x5dd0, 0xa3, 0x35, 0x95, 0x8e, 0xf4, 0x9d, 0xdb, 0x8a)

MIDL_INTERFACE("99c8cb49-b0dd-5af0-be54-62253b9f187c")
ICoreWebView2_23 : public ICoreWebView2_22
{
public:
};
// Versions 23 to 26 add nothing that can be called. Query for the lowest version that holds the
// wanted member: asking for one of these would needlessly fail on a runtime that stops at 22.
__CRT_UUID_DECL(ICoreWebView2_23, 0x99c8cb49, 0xb0dd, 0x5af0, 0xbe, 0x54, 0x62, 0x25, 0x3b, 0x9f, 0x18, 0x7c)

MIDL_INTERFACE("d390a963-4209-5866-85b9-11d142f56925")
ICoreWebView2_24 : public ICoreWebView2_23
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_24, 0xd390a963, 0x4209, 0x5866, 0x85, 0xb9, 0x11, 0xd1, 0x42, 0xf5, 0x69, 0x25)

MIDL_INTERFACE("d74f987e-98a8-55f1-af5a-d2e0958b5e65")
ICoreWebView2_25 : public ICoreWebView2_24
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_25, 0xd74f987e, 0x98a8, 0x55f1, 0xaf, 0x5a, 0xd2, 0xe0, 0x95, 0x8b, 0x5e, 0x65)

MIDL_INTERFACE("d97d7785-c00c-5e3e-81e2-9414338a1ffb")
ICoreWebView2_26 : public ICoreWebView2_25
{
public:
};
__CRT_UUID_DECL(ICoreWebView2_26, 0xd97d7785, 0xc00c, 0x5e3e, 0x81, 0xe2, 0x94, 0x14, 0x33, 0x8a, 0x1f, 0xfb)

MIDL_INTERFACE("531005d8-b216-51b3-bb6a-d2757e1d79cc")
ICoreWebView2_27 : public ICoreWebView2_26
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_ScreenCaptureStarting(ICoreWebView2ScreenCaptureStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScreenCaptureStarting(EventRegistrationToken token) = 0;
};
// Its event covers captures a page starts through getDisplayMedia. It is separate from the
// permission event, so a policy for camera and microphone doesn't apply to screen capture by
// itself.
__CRT_UUID_DECL(ICoreWebView2_27, 0x531005d8, 0xb216, 0x51b3, 0xbb, 0x6a, 0xd2, 0x75, 0x7e, 0x1d, 0x79, 0xcc)

MIDL_INTERFACE("e2ad4be4-0d98-55ce-a416-f4cb5cd4fccf")
ICoreWebView2_28 : public ICoreWebView2_27
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Find(ICoreWebView2Find** value) = 0;
};
// The last link of the view's chain. The object it returns belongs to this view, while the options
// for a search come from the environment, so a find feature needs both version 28 here and version
// 15 there.
__CRT_UUID_DECL(ICoreWebView2_28, 0xe2ad4be4, 0x0d98, 0x55ce, 0xa4, 0x16, 0xf4, 0xcb, 0x5c, 0xd4, 0xfc, 0xcf)

MIDL_INTERFACE("b52971ab-6467-5519-ab81-62b417ba968d")
ICoreWebView2Controller : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND value) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) = 0;
};
// Stands between the view and its window. Bounds are relative to the parent's client area and
// start out empty, so a view without put_Bounds shows nothing. SetBoundsAndZoomFactor changes both
// in one step and avoids a layout with one old value. Call NotifyParentWindowPositionChanged when
// the parent moves, and Close before destroying the window, since releasing the pointers isn't the
// same as closing.
__CRT_UUID_DECL(ICoreWebView2Controller, 0xb52971ab, 0x6467, 0x5519, 0xab, 0x81, 0x62, 0xb4, 0x17, 0xba, 0x96, 0x8d)

MIDL_INTERFACE("d13866ac-b9f5-517b-b4d8-9632012b2dae")
ICoreWebView2Controller2 : public ICoreWebView2Controller
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) = 0;
};
// The color shows before a page has painted and behind pages without a background of their own.
// Set it before the first navigation to avoid a white flash in a dark window. The struct is passed
// by value, so a later change to the caller's copy has no effect.
__CRT_UUID_DECL(ICoreWebView2Controller2, 0xd13866ac, 0xb9f5, 0x517b, 0xb4, 0xd8, 0x96, 0x32, 0x01, 0x2b, 0x2d, 0xae)

MIDL_INTERFACE("5d62ca93-71b3-5af1-83d8-d5200af7ba4f")
ICoreWebView2Controller3 : public ICoreWebView2Controller2
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE value) = 0;
};
// With ShouldDetectMonitorScaleChanges TRUE the control follows the monitor's DPI and may
// overwrite a scale set by the host, so turn it off before managing RasterizationScale by hand. At
// 144 DPI the scale is 144 / 96 = 1.5. This is apart from ZoomFactor, which is the user's zoom.
__CRT_UUID_DECL(ICoreWebView2Controller3, 0x5d62ca93, 0x71b3, 0x5af1, 0x83, 0xd8, 0xd5, 0x20, 0x0a, 0xf7, 0xba, 0x4f)

MIDL_INTERFACE("ea3466d6-e7c9-5304-9043-46b2fd2b8ec6")
ICoreWebView2ControllerOptions : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) = 0;
};
// Has to be filled in before the controller is created: the profile name and private mode are read
// at that moment, and the profile object offers no setters for them later.
__CRT_UUID_DECL(ICoreWebView2ControllerOptions, 0xea3466d6, 0xe7c9, 0x5304, 0x90, 0x43, 0x46, 0xb2, 0xfd, 0x2b, 0x8e, 0xc6)

MIDL_INTERFACE("428bd682-bb01-5b07-9829-98975d572481")
ICoreWebView2Environment : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers, ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};
// The factory for everything that belongs to one browser instance. Controllers are made
// asynchronously, so the parent window must still exist when the handler runs. For a response,
// headers is one string with lines separated by CR LF, for example two headers as A: 1, a line
// break, then B: 2.
__CRT_UUID_DECL(ICoreWebView2Environment, 0x428bd682, 0xbb01, 0x5b07, 0x98, 0x29, 0x98, 0x97, 0x5d, 0x57, 0x24, 0x81)

MIDL_INTERFACE("455f822a-5612-5b19-9e23-882f0adf9edf")
ICoreWebView2Environment2 : public ICoreWebView2Environment
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* postData, LPCWSTR headers, ICoreWebView2WebResourceRequest** request) = 0;
};
// postData may be null for a method without a body, and headers use the same line-separated form
// as a response. The request is then passed to the view's NavigateWithWebResourceRequest.
__CRT_UUID_DECL(ICoreWebView2Environment2, 0x455f822a, 0x5612, 0x5b19, 0x9e, 0x23, 0x88, 0x2f, 0x0a, 0xdf, 0x9e, 0xdf)

MIDL_INTERFACE("004d4dda-1c32-5d2b-8220-dde1cc9ea9f9")
ICoreWebView2Environment3 : public ICoreWebView2Environment2
{
public:
};
// Versions 3 to 5 add no slots. The base has 5 members after IUnknown's 3 and version 2 has one
// more, so CreatePrintSettings in version 6 sits at index 9.
__CRT_UUID_DECL(ICoreWebView2Environment3, 0x004d4dda, 0x1c32, 0x5d2b, 0x82, 0x20, 0xdd, 0xe1, 0xcc, 0x9e, 0xa9, 0xf9)

MIDL_INTERFACE("7fa6b077-5934-5099-ab09-ca7853195520")
ICoreWebView2Environment4 : public ICoreWebView2Environment3
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Environment4, 0x7fa6b077, 0x5934, 0x5099, 0xab, 0x09, 0xca, 0x78, 0x53, 0x19, 0x55, 0x20)

MIDL_INTERFACE("f1a2f339-ae3c-5875-bde4-a34a4d0bac0b")
ICoreWebView2Environment5 : public ICoreWebView2Environment4
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Environment5, 0xf1a2f339, 0xae3c, 0x5875, 0xbd, 0xe4, 0xa3, 0x4a, 0x4d, 0x0b, 0xac, 0x0b)

MIDL_INTERFACE("811d8645-2774-5164-8bde-f6954342e981")
ICoreWebView2Environment6 : public ICoreWebView2Environment5
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** printSettings) = 0;
};
// Creates settings that hold the defaults, so a caller changes just what differs. The same object
// can be used for the PDF file, the PDF stream and the direct print calls.
__CRT_UUID_DECL(ICoreWebView2Environment6, 0x811d8645, 0x2774, 0x5164, 0x8b, 0xde, 0xf6, 0x95, 0x43, 0x42, 0xe9, 0x81)

MIDL_INTERFACE("64af78ea-8ae0-5402-bfd4-2d62d0db4e0d")
ICoreWebView2Environment7 : public ICoreWebView2Environment6
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* value) = 0;
};
// Reports the folder actually in use, which matters when the host passed null and the runtime
// chose one. The browser process can hold files in it for a while after the last view has closed,
// so deleting it at once may fail.
__CRT_UUID_DECL(ICoreWebView2Environment7, 0x64af78ea, 0x8ae0, 0x5402, 0xbf, 0xd4, 0x2d, 0x62, 0xd0, 0xdb, 0x4e, 0x0d)

MIDL_INTERFACE("b20e3334-38ac-5276-801d-a90fb841e2d0")
ICoreWebView2Environment8 : public ICoreWebView2Environment7
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Environment8, 0xb20e3334, 0x38ac, 0x5276, 0x80, 0x1d, 0xa9, 0x0f, 0xb8, 0x41, 0xe2, 0xd0)

MIDL_INTERFACE("f0121ec3-ecd1-57c9-97f0-cbbe1acc7727")
ICoreWebView2Environment9 : public ICoreWebView2Environment8
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Environment9, 0xf0121ec3, 0xecd1, 0x57c9, 0x97, 0xf0, 0xcb, 0xbe, 0x1a, 0xcc, 0x77, 0x27)

MIDL_INTERFACE("b8fa5998-9e57-5f74-959b-8d69d1446572")
ICoreWebView2Environment10 : public ICoreWebView2Environment9
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(HWND parentWindow, ICoreWebView2ControllerOptions* options, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};
// Use both members in order: create the options, set the profile name or private mode, then create
// the controller with them. The handler type is the one used without options, so the code that
// receives the controller can be shared by both routes.
__CRT_UUID_DECL(ICoreWebView2Environment10, 0xb8fa5998, 0x9e57, 0x5f74, 0x95, 0x9b, 0x8d, 0x69, 0xd1, 0x44, 0x65, 0x72)

MIDL_INTERFACE("872d8ebf-5ac2-5e2d-a154-a006aa9f90b9")
ICoreWebView2Environment11 : public ICoreWebView2Environment10
{
public:
};
// From here to version 14 the chain grows by ids alone. An implementation of version 15 must still
// recognise each of them, because a caller may query for any link of the chain.
__CRT_UUID_DECL(ICoreWebView2Environment11, 0x872d8ebf, 0x5ac2, 0x5e2d, 0xa1, 0x54, 0xa0, 0x06, 0xaa, 0x9f, 0x90, 0xb9)

MIDL_INTERFACE("981ccc60-4937-5d8d-8276-44ada6361edc")
ICoreWebView2Environment12 : public ICoreWebView2Environment11
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Environment12, 0x981ccc60, 0x4937, 0x5d8d, 0x82, 0x76, 0x44, 0xad, 0xa6, 0x36, 0x1e, 0xdc)

MIDL_INTERFACE("a9056207-7dc6-5d97-ae89-efd99ddf6695")
ICoreWebView2Environment13 : public ICoreWebView2Environment12
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Environment13, 0xa9056207, 0x7dc6, 0x5d97, 0xae, 0x89, 0xef, 0xd9, 0x9d, 0xdf, 0x66, 0x95)

MIDL_INTERFACE("957bde16-309c-516e-a6ae-2b47114658d2")
ICoreWebView2Environment14 : public ICoreWebView2Environment13
{
public:
};
__CRT_UUID_DECL(ICoreWebView2Environment14, 0x957bde16, 0x309c, 0x516e, 0xa6, 0xae, 0x2b, 0x47, 0x11, 0x46, 0x58, 0xd2)

MIDL_INTERFACE("c0843ad7-028f-53e2-8d48-988cf8ca8010")
ICoreWebView2Environment15 : public ICoreWebView2Environment14
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateFindOptions(ICoreWebView2FindOptions** value) = 0;
};
// Closes the environment's chain. CreateFindOptions takes index 13, right behind the two members
// of version 10 at 11 and 12. The object it returns is filled in and then passed to the view's
// Find through Start.
__CRT_UUID_DECL(ICoreWebView2Environment15, 0xc0843ad7, 0x028f, 0x53e2, 0x8d, 0x48, 0x98, 0x8c, 0xf8, 0xca, 0x80, 0x10)

// ---------------------------------------------------------------------------
// The loader's entry. The program binds it by name from "WebView2Loader.dll"
// beside the executable; the portable spelling of its type is
// decltype(&CreateCoreWebView2EnvironmentWithOptions).

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

using CreateCoreWebView2EnvironmentWithOptionsFn = decltype(&CreateCoreWebView2EnvironmentWithOptions);
