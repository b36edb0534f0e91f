// WebView2 control API: the interfaces, enumerations and structures this
// program uses, with their documented names, members and parameter types, so
// that the same sources build unchanged against the runtime's own SDK header.
//
// Interface ids are this project's own values: the shipping build compiles
// against the SDK's header and ships its loader instead of this header and the
// simulated runtime. Each interface carries its id in its declaration,
// MIDL_INTERFACE("id") as in the SDK's header, and the build reads the ids from
// there for MinGW's __uuidof (cmake/webview2-ids.cmake), as it does from the
// SDK's. Every versioned interface derives from its predecessor; intermediate
// versions whose members nothing here calls are declared without members.
// Optional interfaces are only ever reached through QueryInterface.
#pragma once

#include <objbase.h>
#include <oaidl.h>
#include <unknwn.h>
#include <windows.h>
// By the SDK header's spelling; the build provides it (MinGW names it
// "eventtoken.h").
#include "EventToken.h"

// ---------------------------------------------------------------------------
// Enumerations and structures

typedef enum COREWEBVIEW2_MOVE_FOCUS_REASON
{
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
    COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
    COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
} COREWEBVIEW2_MOVE_FOCUS_REASON;

typedef enum COREWEBVIEW2_KEY_EVENT_KIND
{
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
} COREWEBVIEW2_KEY_EVENT_KIND;

typedef struct COREWEBVIEW2_PHYSICAL_KEY_STATUS
{
    UINT32 RepeatCount;
    UINT32 ScanCode;
    BOOL IsExtendedKey;
    BOOL IsMenuKeyDown;
    BOOL WasKeyDown;
    BOOL IsKeyReleased;
} COREWEBVIEW2_PHYSICAL_KEY_STATUS;

typedef struct COREWEBVIEW2_COLOR
{
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
} COREWEBVIEW2_COLOR;

typedef enum COREWEBVIEW2_WEB_ERROR_STATUS
{
    COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
    COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
    COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
    COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
    COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
    COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
    COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
    COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
    COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
    COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
    COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
    COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
    COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
} COREWEBVIEW2_WEB_ERROR_STATUS;

typedef enum COREWEBVIEW2_SCRIPT_DIALOG_KIND
{
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT = 0,
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM = 1,
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT = 2,
    COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD = 3,
} COREWEBVIEW2_SCRIPT_DIALOG_KIND;

typedef enum COREWEBVIEW2_PROCESS_FAILED_KIND
{
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
    COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
    COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
    COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
} COREWEBVIEW2_PROCESS_FAILED_KIND;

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

typedef enum COREWEBVIEW2_PERMISSION_KIND
{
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

typedef enum COREWEBVIEW2_PERMISSION_STATE
{
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
    COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
    COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
} COREWEBVIEW2_PERMISSION_STATE;

typedef enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT
{
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
} COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT;

typedef enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT
{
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

typedef enum COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS
{
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE = 0,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT = 0x1,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER = 0x2,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER = 0x4,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL = 0xffffffff,
} COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS;
DEFINE_ENUM_FLAG_OPERATORS(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS)

typedef enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND
{
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
} COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND;

typedef enum COREWEBVIEW2_DOWNLOAD_STATE
{
    COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
    COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
    COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
} COREWEBVIEW2_DOWNLOAD_STATE;

typedef enum COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON
{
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
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_RESPONSE = 23,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH = 24,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT = 25,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 26,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN = 27,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED = 28,
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED = 29,
} COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON;

typedef enum COREWEBVIEW2_COOKIE_SAME_SITE_KIND
{
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE = 0,
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX = 1,
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT = 2,
} COREWEBVIEW2_COOKIE_SAME_SITE_KIND;

typedef enum COREWEBVIEW2_PRINT_ORIENTATION
{
    COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT = 0,
    COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE = 1,
} COREWEBVIEW2_PRINT_ORIENTATION;

typedef enum COREWEBVIEW2_PRINT_DIALOG_KIND
{
    COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER = 0,
    COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM = 1,
} COREWEBVIEW2_PRINT_DIALOG_KIND;

typedef enum COREWEBVIEW2_PRINT_STATUS
{
    COREWEBVIEW2_PRINT_STATUS_SUCCEEDED = 0,
    COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE = 1,
    COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR = 2,
} COREWEBVIEW2_PRINT_STATUS;

typedef enum COREWEBVIEW2_BROWSING_DATA_KINDS
{
    COREWEBVIEW2_BROWSING_DATA_KINDS_FILE_SYSTEMS = 1 << 0,
    COREWEBVIEW2_BROWSING_DATA_KINDS_INDEXED_DB = 1 << 1,
    COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE = 1 << 2,
    COREWEBVIEW2_BROWSING_DATA_KINDS_WEB_SQL = 1 << 3,
    COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE = 1 << 4,
    COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_DOM_STORAGE = 1 << 5,
    COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES = 1 << 6,
    COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_SITE = 1 << 7,
    COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE = 1 << 8,
    COREWEBVIEW2_BROWSING_DATA_KINDS_DOWNLOAD_HISTORY = 1 << 9,
    COREWEBVIEW2_BROWSING_DATA_KINDS_GENERAL_AUTOFILL = 1 << 10,
    COREWEBVIEW2_BROWSING_DATA_KINDS_PASSWORD_AUTOSAVE = 1 << 11,
    COREWEBVIEW2_BROWSING_DATA_KINDS_BROWSING_HISTORY = 1 << 12,
    COREWEBVIEW2_BROWSING_DATA_KINDS_SETTINGS = 1 << 13,
    COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_PROFILE = 1 << 14,
    COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS = 1 << 15,
} COREWEBVIEW2_BROWSING_DATA_KINDS;
DEFINE_ENUM_FLAG_OPERATORS(COREWEBVIEW2_BROWSING_DATA_KINDS)

typedef enum COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION
{
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW = 0,
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL = 1,
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT = 2,
} COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION;

typedef enum COREWEBVIEW2_PREFERRED_COLOR_SCHEME
{
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO = 0,
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT = 1,
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK = 2,
} COREWEBVIEW2_PREFERRED_COLOR_SCHEME;

typedef enum COREWEBVIEW2_BOUNDS_MODE
{
    COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS = 0,
    COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE = 1,
} COREWEBVIEW2_BOUNDS_MODE;

// ---------------------------------------------------------------------------
// Interfaces that only travel as pointers here: no member is called.

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2Certificate;
struct ICoreWebView2FrameInfo;
struct ICoreWebView2FrameInfoCollection;
struct ICoreWebView2DOMContentLoadedEventArgs;
struct ICoreWebView2WebResourceResponseReceivedEventArgs;

// Interfaces declared below, named before their definitions.
struct ICoreWebView2;
struct ICoreWebView2Controller;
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

MIDL_INTERFACE("c41e3c2a-6ff1-5397-9df8-89be3e566244")
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};

MIDL_INTERFACE("0f52eebe-f549-531e-a5f5-53ed4636c6a1")
ICoreWebView2NewBrowserVersionAvailableEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("f620ab87-a903-59db-8b8d-53dce93d5631")
ICoreWebView2ZoomFactorChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("ce4cc649-e62c-59a5-a7c2-afd1b0439468")
ICoreWebView2MoveFocusRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, ICoreWebView2MoveFocusRequestedEventArgs* args) = 0;
};

MIDL_INTERFACE("bff2321a-348b-52b3-8020-fe5a031fdd22")
ICoreWebView2FocusChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("4a073a90-b486-5588-af80-d23993d5db3e")
ICoreWebView2AcceleratorKeyPressedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

MIDL_INTERFACE("6d32b93b-6cd0-506e-8879-ae2c726d4a97")
ICoreWebView2NavigationStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

MIDL_INTERFACE("0a5d21d9-7825-5772-b52f-269c034767ed")
ICoreWebView2ContentLoadingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

MIDL_INTERFACE("b5117c4e-86fb-5a2a-8d44-a4aefd820c76")
ICoreWebView2SourceChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) = 0;
};

MIDL_INTERFACE("4a80f8da-5a67-5dd9-afee-323dee96e219")
ICoreWebView2HistoryChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("9f1a3ada-fb3f-5626-aa5e-4a77fb8a0bd7")
ICoreWebView2NavigationCompletedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

MIDL_INTERFACE("6ae168df-58d9-5254-b3fd-98d0828eb496")
ICoreWebView2ScriptDialogOpeningEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ScriptDialogOpeningEventArgs* args) = 0;
};

MIDL_INTERFACE("9d021aee-71b7-55cc-8834-1779def1a37e")
ICoreWebView2PermissionRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

MIDL_INTERFACE("3f436661-8446-5db1-8c5c-6cfe34682380")
ICoreWebView2ProcessFailedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

MIDL_INTERFACE("5a5d145f-4eb7-54ed-a0cd-bfa96eb565f4")
ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};

MIDL_INTERFACE("469e791f-55f7-57df-9067-8122cb0168a2")
ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};

MIDL_INTERFACE("77a89f30-2616-57fd-ad5a-37e3e62c01f0")
ICoreWebView2CapturePreviewCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};

MIDL_INTERFACE("a76e95fd-cdc4-530a-ab83-dd53a0243f63")
ICoreWebView2WebMessageReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

MIDL_INTERFACE("fbd0cf6a-0af2-5109-aded-3992b95ac77f")
ICoreWebView2CallDevToolsProtocolMethodCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};

MIDL_INTERFACE("c798b0aa-5d73-5101-b90a-00a81fe8264a")
ICoreWebView2DevToolsProtocolEventReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) = 0;
};

MIDL_INTERFACE("155d4ee0-a335-531b-9797-b83d91465db7")
ICoreWebView2NewWindowRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

MIDL_INTERFACE("6654fea6-0e83-52de-93c7-893d8d4c3144")
ICoreWebView2DocumentTitleChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("26fe2271-4450-5d68-a624-a952ead1e00c")
ICoreWebView2ContainsFullScreenElementChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("eb46eec8-83a6-5465-8589-332c673662ec")
ICoreWebView2WebResourceRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

MIDL_INTERFACE("d40f2897-d409-5288-bdae-f257d243d345")
ICoreWebView2WindowCloseRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("51efe064-0a52-539b-9d35-61a3e8139414")
ICoreWebView2WebResourceResponseReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceResponseReceivedEventArgs* args) = 0;
};

MIDL_INTERFACE("e7d243ba-d290-514d-89b3-48caadb39461")
ICoreWebView2DOMContentLoadedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DOMContentLoadedEventArgs* args) = 0;
};

MIDL_INTERFACE("d346e752-5ddb-52d1-a425-40b84c10fce9")
ICoreWebView2GetCookiesCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2CookieList* result) = 0;
};

MIDL_INTERFACE("63fbf627-ed14-50c3-97b4-4dd3632d5190")
ICoreWebView2TrySuspendCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, BOOL result) = 0;
};

MIDL_INTERFACE("9d0483ab-549a-5be6-bdf2-dc9dee48446c")
ICoreWebView2FrameCreatedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2FrameCreatedEventArgs* args) = 0;
};

MIDL_INTERFACE("2cdbc1c4-570f-53a3-9969-e36021fdf5ad")
ICoreWebView2DownloadStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

MIDL_INTERFACE("8a6b3e24-88c6-5300-90f1-dc23a7c2397e")
ICoreWebView2BytesReceivedChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("15e3326e-434a-5e1a-ab49-556a2e5d4b26")
ICoreWebView2EstimatedEndTimeChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("c3a67393-3799-5a2b-ad5a-f58dc9717501")
ICoreWebView2StateChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("852573b2-85d7-54c7-8884-87dd0f85b204")
ICoreWebView2PrintToPdfCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, BOOL result) = 0;
};

MIDL_INTERFACE("1545eb80-2d4d-52f7-abe3-18d656a12c89")
ICoreWebView2ClearBrowsingDataCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};

MIDL_INTERFACE("f3d6127e-eb6f-50da-a118-2ec5369978c2")
ICoreWebView2ServerCertificateErrorDetectedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) = 0;
};

MIDL_INTERFACE("7cce9313-355c-576b-af10-127a7c98882f")
ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};

MIDL_INTERFACE("6caaa0d1-1c50-5e55-8ecd-123badcd10d5")
ICoreWebView2PrintCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS result) = 0;
};

MIDL_INTERFACE("11e5cf33-ef4c-5b14-a621-875a945a564f")
ICoreWebView2PrintToPdfStreamCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, IStream* result) = 0;
};

MIDL_INTERFACE("561a7548-ad65-59cd-9243-ac612cd6781e")
ICoreWebView2LaunchingExternalUriSchemeEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) = 0;
};

MIDL_INTERFACE("39c4d893-2f1c-5cf2-9661-d9c9fa091a13")
ICoreWebView2ScreenCaptureStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ScreenCaptureStartingEventArgs* args) = 0;
};

MIDL_INTERFACE("cadd97cc-029f-552c-afee-2408dcb82b53")
ICoreWebView2FrameNameChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("82f778c2-dee0-5193-a629-323299c202ce")
ICoreWebView2FrameDestroyedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("68a10344-3828-5343-a72b-6f51e199cea4")
ICoreWebView2FrameNavigationStartingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

MIDL_INTERFACE("d59bce78-b045-5e48-9250-431bc7364d54")
ICoreWebView2FrameContentLoadingEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

MIDL_INTERFACE("8f5d3ad5-33f6-5e57-8386-5dd97bd2fa57")
ICoreWebView2FrameNavigationCompletedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

MIDL_INTERFACE("bf78527c-51b1-533a-b46f-6ddd12267750")
ICoreWebView2FrameDOMContentLoadedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2DOMContentLoadedEventArgs* args) = 0;
};

MIDL_INTERFACE("9032e48e-3656-5da1-a9cc-77f4dba22312")
ICoreWebView2FrameWebMessageReceivedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

MIDL_INTERFACE("cd6ce93a-5460-537f-92b2-a1441ff567dd")
ICoreWebView2FramePermissionRequestedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2PermissionRequestedEventArgs2* args) = 0;
};

MIDL_INTERFACE("8391fc61-655c-5abe-84b5-5bfe1d25cc59")
ICoreWebView2FrameChildFrameCreatedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2FrameCreatedEventArgs* args) = 0;
};

MIDL_INTERFACE("b3be6ad1-a022-54d8-ab99-742ff5b28e85")
ICoreWebView2FindStartCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) = 0;
};

MIDL_INTERFACE("2777e294-4472-5b96-a776-50a85423de77")
ICoreWebView2FindActiveMatchIndexChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Find* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("62b5969f-3f84-5dca-a96a-997faa7d2cbf")
ICoreWebView2FindMatchCountChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Find* sender, IUnknown* args) = 0;
};

MIDL_INTERFACE("e9841e18-4e61-5470-9434-ad29b73c2da5")
ICoreWebView2RasterizationScaleChangedEventHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};

// ---------------------------------------------------------------------------
// Objects, event arguments and the view

MIDL_INTERFACE("20792799-f401-5192-8845-a48760377222")
ICoreWebView2Deferral : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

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

MIDL_INTERFACE("fa03f4da-68c7-503c-a04c-75e3973f4877")
ICoreWebView2Settings2 : public ICoreWebView2Settings
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};

MIDL_INTERFACE("f998af84-c5b9-5212-ae13-52ea1aaad71d")
ICoreWebView2Settings3 : public ICoreWebView2Settings2
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};

MIDL_INTERFACE("646dcccf-abd5-51d8-9fed-9d1d99f4c7d2")
ICoreWebView2Settings4 : public ICoreWebView2Settings3
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
};

MIDL_INTERFACE("6b0f1b34-ed39-57bb-8e2b-1838e418b670")
ICoreWebView2Settings5 : public ICoreWebView2Settings4
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
};

MIDL_INTERFACE("77ee0d14-2043-5ed4-ab3c-3f5803af1d98")
ICoreWebView2Settings6 : public ICoreWebView2Settings5
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;
};

MIDL_INTERFACE("2750ef39-5724-5c51-ac49-ba4ffed1112a")
ICoreWebView2HttpHeadersCollectionIterator : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* hasNext) = 0;
};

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

MIDL_INTERFACE("2f36d4d2-aa35-5739-b4f9-165d5d37f2b7")
ICoreWebView2ContentLoadingEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;
};

MIDL_INTERFACE("2d30cf47-eca3-50d5-8a35-87263929315b")
ICoreWebView2SourceChangedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) = 0;
};

MIDL_INTERFACE("73278580-2f45-570a-9547-c123c174fa29")
ICoreWebView2NavigationCompletedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;
};

MIDL_INTERFACE("e0a6cf6f-bff2-5b9c-9674-c83841d652da")
ICoreWebView2NavigationCompletedEventArgs2 : public ICoreWebView2NavigationCompletedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) = 0;
};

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

MIDL_INTERFACE("004c999b-07e0-5904-942a-835b6c614a38")
ICoreWebView2PermissionRequestedEventArgs2 : public ICoreWebView2PermissionRequestedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
};

MIDL_INTERFACE("b1b2f4ff-b33f-5b32-93a4-7b7aaa88d526")
ICoreWebView2PermissionRequestedEventArgs3 : public ICoreWebView2PermissionRequestedEventArgs2
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) = 0;
};

MIDL_INTERFACE("0feb1745-11ff-5d02-88b7-5221ea235382")
ICoreWebView2ProcessFailedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) = 0;
};

MIDL_INTERFACE("100073a0-a6ae-5216-8f26-d8d91999ad00")
ICoreWebView2ProcessFailedEventArgs2 : public ICoreWebView2ProcessFailedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExitCode(int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** value) = 0;
};

MIDL_INTERFACE("29b96a2c-3c31-571c-b373-2945e14809e8")
ICoreWebView2WebMessageReceivedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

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

MIDL_INTERFACE("af3a1e8c-d6cc-5b57-aaea-3461bd878607")
ICoreWebView2NewWindowRequestedEventArgs2 : public ICoreWebView2NewWindowRequestedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) = 0;
};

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

MIDL_INTERFACE("4b27ad98-613e-5201-aa77-6152d0958740")
ICoreWebView2MoveFocusRequestedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
};

MIDL_INTERFACE("fbdb5dea-bad5-589e-8adc-b4c12a19abbc")
ICoreWebView2DevToolsProtocolEventReceivedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* value) = 0;
};

MIDL_INTERFACE("34873346-f2d3-5f65-a17f-29d955c27489")
ICoreWebView2DevToolsProtocolEventReceivedEventArgs2 : public ICoreWebView2DevToolsProtocolEventReceivedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_SessionId(LPWSTR* value) = 0;
};

MIDL_INTERFACE("afd19716-fc14-591a-ad18-52d5d88bcb79")
ICoreWebView2DevToolsProtocolEventReceiver : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_DevToolsProtocolEventReceived(ICoreWebView2DevToolsProtocolEventReceivedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DevToolsProtocolEventReceived(EventRegistrationToken token) = 0;
};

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

MIDL_INTERFACE("894df21a-cfec-51e0-abc7-37821d0604eb")
ICoreWebView2WebResourceRequestedEventArgs2 : public ICoreWebView2WebResourceRequestedEventArgs
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) = 0;
};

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

MIDL_INTERFACE("3e623089-e82b-5841-8bbf-091665e9d041")
ICoreWebView2CookieList : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Count(UINT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** cookie) = 0;
};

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

MIDL_INTERFACE("9fffc260-b4a4-5b63-b9d5-7d1c7d61a018")
ICoreWebView2FrameCreatedEventArgs : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** value) = 0;
};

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

MIDL_INTERFACE("30276e3b-181f-5279-915e-0d167966691d")
ICoreWebView2Frame3 : public ICoreWebView2Frame2
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2FramePermissionRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
};

MIDL_INTERFACE("c0bd19a9-f7e3-5f02-87ba-b6240ce72623")
ICoreWebView2Frame4 : public ICoreWebView2Frame3
{
public:
};

MIDL_INTERFACE("38e87b50-91ea-5f8d-bad8-d539d025f642")
ICoreWebView2Frame5 : public ICoreWebView2Frame4
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* value) = 0;
};

MIDL_INTERFACE("fbab62a6-01c3-5707-ac29-4b2dc1c85487")
ICoreWebView2Frame6 : public ICoreWebView2Frame5
{
public:
};

MIDL_INTERFACE("2d3e93fc-46b1-5d9b-b641-81192635014f")
ICoreWebView2Frame7 : public ICoreWebView2Frame6
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameChildFrameCreatedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
};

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

MIDL_INTERFACE("2be8cabd-5c3b-5142-8ee9-346ba63b1305")
ICoreWebView2Profile2 : public ICoreWebView2Profile
{
public:
    virtual HRESULT STDMETHODCALLTYPE ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS dataKinds, ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearBrowsingDataInTimeRange(COREWEBVIEW2_BROWSING_DATA_KINDS dataKinds, double startTime, double endTime, ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;
};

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

MIDL_INTERFACE("854f6477-3e66-5784-b982-376c043c94e9")
ICoreWebView2_4 : public ICoreWebView2_3
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

MIDL_INTERFACE("eeb5632f-b620-55ab-b5ef-21851ec8a70a")
ICoreWebView2_5 : public ICoreWebView2_4
{
public:
};

MIDL_INTERFACE("38fde5f0-808f-58db-852d-fbcfc120d6f5")
ICoreWebView2_6 : public ICoreWebView2_5
{
public:
    virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
};

MIDL_INTERFACE("9e81ec78-843e-5f15-b605-7affa0a8b003")
ICoreWebView2_7 : public ICoreWebView2_6
{
public:
    virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR ResultFilePath, ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintToPdfCompletedHandler* handler) = 0;
};

MIDL_INTERFACE("71ca0c2a-2835-5255-b4eb-026b56976a2c")
ICoreWebView2_8 : public ICoreWebView2_7
{
public:
};

MIDL_INTERFACE("2bd6e415-276f-5e93-9f00-4c2464dfd48f")
ICoreWebView2_9 : public ICoreWebView2_8
{
public:
};

MIDL_INTERFACE("84875e43-2f6d-5b6b-823f-32306d8825b7")
ICoreWebView2_10 : public ICoreWebView2_9
{
public:
};

MIDL_INTERFACE("0d7bce51-a774-5698-bc85-821bac149721")
ICoreWebView2_11 : public ICoreWebView2_10
{
public:
};

MIDL_INTERFACE("04057ccc-7349-5e0a-942b-cd9ca4896f19")
ICoreWebView2_12 : public ICoreWebView2_11
{
public:
};

MIDL_INTERFACE("b72ded48-7db6-580a-9477-ebff8323ea66")
ICoreWebView2_13 : public ICoreWebView2_12
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** value) = 0;
};

MIDL_INTERFACE("0a499f85-9113-58c5-a7be-a4b3d98f6d88")
ICoreWebView2_14 : public ICoreWebView2_13
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* handler) = 0;
};

MIDL_INTERFACE("e3b86e74-10c6-550c-ba40-ff2f3736a5f8")
ICoreWebView2_15 : public ICoreWebView2_14
{
public:
};

MIDL_INTERFACE("0caa34cd-548e-5131-84f1-2f2257b8adfa")
ICoreWebView2_16 : public ICoreWebView2_15
{
public:
    virtual HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND printDialogKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrintToPdfStream(ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintToPdfStreamCompletedHandler* handler) = 0;
};

MIDL_INTERFACE("27062ef3-f7ee-54fb-8309-f98e42de84ba")
ICoreWebView2_17 : public ICoreWebView2_16
{
public:
};

MIDL_INTERFACE("e6f4d238-637a-58a0-9038-ce6403d26730")
ICoreWebView2_18 : public ICoreWebView2_17
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(ICoreWebView2LaunchingExternalUriSchemeEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme(EventRegistrationToken token) = 0;
};

MIDL_INTERFACE("fb0e4f2c-1de5-5a2f-8550-07e68b8365eb")
ICoreWebView2_19 : public ICoreWebView2_18
{
public:
};

MIDL_INTERFACE("220ece1e-6542-5bd6-be47-7bc0c657297c")
ICoreWebView2_20 : public ICoreWebView2_19
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* value) = 0;
};

MIDL_INTERFACE("cdd360a9-7832-594c-8161-d1822301b8ad")
ICoreWebView2_21 : public ICoreWebView2_20
{
public:
};

MIDL_INTERFACE("3a96d753-32b3-5dd0-a335-958ef49ddb8a")
ICoreWebView2_22 : public ICoreWebView2_21
{
public:
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) = 0;
};

MIDL_INTERFACE("99c8cb49-b0dd-5af0-be54-62253b9f187c")
ICoreWebView2_23 : public ICoreWebView2_22
{
public:
};

MIDL_INTERFACE("d390a963-4209-5866-85b9-11d142f56925")
ICoreWebView2_24 : public ICoreWebView2_23
{
public:
};

MIDL_INTERFACE("d74f987e-98a8-55f1-af5a-d2e0958b5e65")
ICoreWebView2_25 : public ICoreWebView2_24
{
public:
};

MIDL_INTERFACE("d97d7785-c00c-5e3e-81e2-9414338a1ffb")
ICoreWebView2_26 : public ICoreWebView2_25
{
public:
};

MIDL_INTERFACE("531005d8-b216-51b3-bb6a-d2757e1d79cc")
ICoreWebView2_27 : public ICoreWebView2_26
{
public:
    virtual HRESULT STDMETHODCALLTYPE add_ScreenCaptureStarting(ICoreWebView2ScreenCaptureStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScreenCaptureStarting(EventRegistrationToken token) = 0;
};

MIDL_INTERFACE("e2ad4be4-0d98-55ce-a416-f4cb5cd4fccf")
ICoreWebView2_28 : public ICoreWebView2_27
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_Find(ICoreWebView2Find** value) = 0;
};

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

MIDL_INTERFACE("d13866ac-b9f5-517b-b4d8-9632012b2dae")
ICoreWebView2Controller2 : public ICoreWebView2Controller
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) = 0;
};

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

MIDL_INTERFACE("ea3466d6-e7c9-5304-9043-46b2fd2b8ec6")
ICoreWebView2ControllerOptions : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) = 0;
};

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

MIDL_INTERFACE("455f822a-5612-5b19-9e23-882f0adf9edf")
ICoreWebView2Environment2 : public ICoreWebView2Environment
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* postData, LPCWSTR headers, ICoreWebView2WebResourceRequest** request) = 0;
};

MIDL_INTERFACE("004d4dda-1c32-5d2b-8220-dde1cc9ea9f9")
ICoreWebView2Environment3 : public ICoreWebView2Environment2
{
public:
};

MIDL_INTERFACE("7fa6b077-5934-5099-ab09-ca7853195520")
ICoreWebView2Environment4 : public ICoreWebView2Environment3
{
public:
};

MIDL_INTERFACE("f1a2f339-ae3c-5875-bde4-a34a4d0bac0b")
ICoreWebView2Environment5 : public ICoreWebView2Environment4
{
public:
};

MIDL_INTERFACE("811d8645-2774-5164-8bde-f6954342e981")
ICoreWebView2Environment6 : public ICoreWebView2Environment5
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** printSettings) = 0;
};

MIDL_INTERFACE("64af78ea-8ae0-5402-bfd4-2d62d0db4e0d")
ICoreWebView2Environment7 : public ICoreWebView2Environment6
{
public:
    virtual HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* value) = 0;
};

MIDL_INTERFACE("b20e3334-38ac-5276-801d-a90fb841e2d0")
ICoreWebView2Environment8 : public ICoreWebView2Environment7
{
public:
};

MIDL_INTERFACE("f0121ec3-ecd1-57c9-97f0-cbbe1acc7727")
ICoreWebView2Environment9 : public ICoreWebView2Environment8
{
public:
};

MIDL_INTERFACE("b8fa5998-9e57-5f74-959b-8d69d1446572")
ICoreWebView2Environment10 : public ICoreWebView2Environment9
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(HWND parentWindow, ICoreWebView2ControllerOptions* options, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

MIDL_INTERFACE("872d8ebf-5ac2-5e2d-a154-a006aa9f90b9")
ICoreWebView2Environment11 : public ICoreWebView2Environment10
{
public:
};

MIDL_INTERFACE("981ccc60-4937-5d8d-8276-44ada6361edc")
ICoreWebView2Environment12 : public ICoreWebView2Environment11
{
public:
};

MIDL_INTERFACE("a9056207-7dc6-5d97-ae89-efd99ddf6695")
ICoreWebView2Environment13 : public ICoreWebView2Environment12
{
public:
};

MIDL_INTERFACE("957bde16-309c-516e-a6ae-2b47114658d2")
ICoreWebView2Environment14 : public ICoreWebView2Environment13
{
public:
};

MIDL_INTERFACE("c0843ad7-028f-53e2-8d48-988cf8ca8010")
ICoreWebView2Environment15 : public ICoreWebView2Environment14
{
public:
    virtual HRESULT STDMETHODCALLTYPE CreateFindOptions(ICoreWebView2FindOptions** value) = 0;
};

// ---------------------------------------------------------------------------
// The loader's entry. The program binds it by name from "WebView2Loader.dll"
// beside the executable.

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
