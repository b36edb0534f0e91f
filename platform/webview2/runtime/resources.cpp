// HTTP header collections, web resource requests and responses.
#include "resources.h"

#include <shlwapi.h>

namespace wv
{

namespace
{

// Holds HTTP headers as an ordered list of name and value pairs and serves it through the WebView2
// request, response, collection and iterator objects. A request or response owns its list jointly
// with each collection object it hands out, so an edit made through a collection shows in the
// owner; iterators work on copies instead. Names are compared without regard to case throughout.
// Text headers enter through ParseHeaderLines when a response is made, and ResponseJson goes the
// other way, reading a finished response back through its COM interface into plain data.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// Walks its own copy of the headers, so setting or removing headers during a walk neither disturbs
// it nor shows in it.
class HeaderIterator final : public Object<HeaderIterator, ICoreWebView2HttpHeadersCollectionIterator,
                                           ICoreWebView2HttpHeadersCollectionIterator>
{
  public:
    static constexpr const char* kKind = "HttpHeadersCollectionIterator";
    explicit HeaderIterator(HeaderList items) : items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override
    {
        if (!name || !value)
            return E_POINTER;
        // Past the last header, or on an empty list, there is nothing to answer; callers ask
        // get_HasCurrentHeader first.
        if (at_ >= items_.size())
            return kInvalidState;
        HRESULT hr = OutString(items_[at_].first, name);
        if (SUCCEEDED(hr))
            hr = OutString(items_[at_].second, value);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* v) override { return OutValue<BOOL>(at_ < items_.size(), v); }
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* hasNext) override
    {
        if (!hasNext)
            return E_POINTER;
        // Stops at the end instead of running on: with two headers the first call answers TRUE,
        // the second FALSE, and further calls stay at FALSE.
        if (at_ < items_.size())
            ++at_;
        *hasNext = at_ < items_.size();
        return S_OK;
    }

  private:
    HeaderList items_;
    // Index of the current header; equal to the list's size once the walk is over.
    size_t at_ = 0;
};

// Answers the first header of that name when several share it. The output is cleared beforehand,
// so a name that isn't found leaves null along with the error.
HRESULT FindHeader(const HeaderList& h, LPCWSTR name, LPWSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    for (auto& [n, v] : h)
        if (SameName(n, Str(name)))
            return OutString(v, value);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Collects every header of the name in list order. No match is still a success: the caller gets an
// iterator that has no current header. Detach passes the reference on to the caller, who must
// release it.
HRESULT Matching(const HeaderList& h, LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out)
{
    if (!out)
        return E_POINTER;
    HeaderList m;
    for (auto& item : h)
        if (SameName(item.first, Str(name)))
            m.push_back(item);
    *out = Make<HeaderIterator>(std::move(m)).Detach();
    return S_OK;
}

HRESULT Has(const HeaderList& h, LPCWSTR name, BOOL* out)
{
    if (!out)
        return E_POINTER;
    *out = FALSE;
    for (auto& item : h)
        if (SameName(item.first, Str(name)))
            *out = TRUE;
    return S_OK;
}

// What both header collections answer, over a list they share with the
// request or response that owns it.
template <typename Derived, typename Iface> class HeaderCollection : public Object<Derived, Iface, Iface>
{
  public:
    explicit HeaderCollection(std::shared_ptr<HeaderList> h) : h_(std::move(h)) {}
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override { return FindHeader(*h_, name, value); }
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** it) override
    {
        return Matching(*h_, name, it);
    }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override { return Has(*h_, name, value); }
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) override
    {
        if (!it)
            return E_POINTER;
        *it = Make<HeaderIterator>(*h_).Detach();
        return S_OK;
    }

  protected:
    // The owner's list itself, not a copy; it stays valid even if the request or response is
    // released first.
    std::shared_ptr<HeaderList> h_;
};

class RequestHeaders final : public HeaderCollection<RequestHeaders, ICoreWebView2HttpRequestHeaders>
{
  public:
    static constexpr const char* kKind = "HttpRequestHeaders";
    using HeaderCollection::HeaderCollection;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override
    {
        // An existing header keeps its place and the spelling of its name and only gets the new
        // value; a new name goes to the end.
        for (auto& item : *h_)
            if (SameName(item.first, Str(name)))
            {
                item.second = Str(value);
                return S_OK;
            }
        h_->push_back({Str(name), Str(value)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override
    {
        // Removes every header of the name, and succeeds when there is none.
        std::erase_if(*h_, [&](auto& item) { return SameName(item.first, Str(name)); });
        return S_OK;
    }
};

class ResponseHeaders final : public HeaderCollection<ResponseHeaders, ICoreWebView2HttpResponseHeaders>
{
  public:
    static constexpr const char* kKind = "HttpResponseHeaders";
    using HeaderCollection::HeaderCollection;
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override
    {
        // Appends without looking for the name, so repeated headers such as Set-Cookie stay
        // separate entries.
        h_->push_back({Str(name), Str(value)});
        return S_OK;
    }
};

class Request final : public Object<Request, ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest>
{
  public:
    static constexpr const char* kKind = "WebResourceRequest";
    Request(std::wstring uri, std::wstring method, HeaderList h, Ref<IStream> content)
        : uri_(std::move(uri)), method_(std::move(method)), h_(std::make_shared<HeaderList>(std::move(h))),
          content_(std::move(content))
    {
    }
    WV_TEXT_PROPERTY(Uri, uri_)
    WV_TEXT_PROPERTY(Method, method_)
    WV_OBJECT_PROPERTY(Content, IStream, content_)
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** v) override
    {
        // Each call makes a new collection object over the same list, so two of them obtained from
        // one request see each other's edits.
        return MakeRequestHeaders(h_).CopyTo(v);
    }

  private:
    std::wstring uri_, method_;
    // Allocated once in the constructor and never replaced, since collections already handed out
    // point to it.
    std::shared_ptr<HeaderList> h_;
    Ref<IStream> content_;
};

class Response final : public Object<Response, ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse>
{
  public:
    static constexpr const char* kKind = "WebResourceResponse";
    Response(Ref<IStream> content, int status, std::wstring reason, HeaderList h)
        : content_(std::move(content)), status_(status), reason_(std::move(reason)),
          h_(std::make_shared<HeaderList>(std::move(h)))
    {
    }
    WV_OBJECT_PROPERTY(Content, IStream, content_)
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** v) override
    {
        return MakeResponseHeaders(h_).CopyTo(v);
    }
    WV_PROPERTY(StatusCode, int, status_)
    WV_TEXT_PROPERTY(ReasonPhrase, reason_)

  private:
    Ref<IStream> content_;
    int status_;
    std::wstring reason_;
    std::shared_ptr<HeaderList> h_;
};

} // namespace

Ref<ICoreWebView2HttpRequestHeaders> MakeRequestHeaders(std::shared_ptr<HeaderList> headers)
{
    return Make<RequestHeaders>(std::move(headers));
}

Ref<ICoreWebView2HttpResponseHeaders> MakeResponseHeaders(std::shared_ptr<HeaderList> headers)
{
    return Make<ResponseHeaders>(std::move(headers));
}

Ref<ICoreWebView2WebResourceRequest> MakeRequest(std::wstring uri, std::wstring method, HeaderList headers,
                                                 Ref<IStream> content)
{
    return Make<Request>(std::move(uri), std::move(method), std::move(headers), std::move(content));
}

// Splits header text into pairs, keeping order and duplicates. "A: 1\r\nB:2" is cut at the line
// feed at index 5 and gives A with 1; the next line starts at 6, has no line feed, ends at the
// text's length of 9 and gives B with 2.
HeaderList ParseHeaderLines(const std::wstring& text)
{
    HeaderList out;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(L"\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        // The cut is made at the line feed, so the carriage return of a CRLF is still on the line;
        // lines ending in a bare line feed work too.
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        // The first colon separates, so "Host: a:80" keeps a:80 as its value. Lines without a
        // colon, blank ones among them, are skipped.
        const size_t colon = line.find(L':');
        if (colon != std::wstring::npos)
        {
            std::wstring value = line.substr(colon + 1);
            while (!value.empty() && value.front() == L' ')
                value.erase(value.begin());
            out.push_back({line.substr(0, colon), value});
        }
        // Steps over the line feed; after the last line this lies beyond the text and ends the
        // loop.
        start = end + 1;
    }
    return out;
}

Ref<ICoreWebView2WebResourceResponse> MakeResponse(Ref<IStream> content, int status, std::wstring reason,
                                                   const std::wstring& headers)
{
    return Make<Response>(std::move(content), status, std::move(reason), ParseHeaderLines(headers));
}

// Uses only the interface, never the Response class, so any implementation of it can be read. A
// null response gives JSON null; otherwise status and headers are always present, while reason and
// body appear only when the response supplies them.
json ResponseJson(ICoreWebView2WebResourceResponse* r)
{
    if (!r)
        return nullptr;
    json j;
    int status = 0;
    r->get_StatusCode(&status);
    j["status"] = status;
    LPWSTR reason = nullptr;
    if (SUCCEEDED(r->get_ReasonPhrase(&reason)) && reason)
    {
        j["reason"] = Utf8(reason);
        // The getter allocates the text and the caller frees it.
        CoTaskMemFree(reason);
    }
    json headers = json::array();
    Ref<ICoreWebView2HttpResponseHeaders> h;
    ICoreWebView2HttpResponseHeaders* raw = nullptr;
    if (SUCCEEDED(r->get_Headers(&raw)) && raw)
    {
        // Adopt takes over the reference that get_Headers returned, so no Release is written for
        // it; the iterator below stays a raw pointer and is released by hand.
        h = Ref<ICoreWebView2HttpResponseHeaders>::Adopt(raw);
        ICoreWebView2HttpHeadersCollectionIterator* it = nullptr;
        if (SUCCEEDED(h->GetIterator(&it)) && it)
        {
            BOOL has = FALSE;
            while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has)
            {
                // Null at the start of each round, since both are freed whether or not the call
                // succeeded, and CoTaskMemFree accepts null.
                LPWSTR n = nullptr, v = nullptr;
                if (SUCCEEDED(it->GetCurrentHeader(&n, &v)))
                    headers.push_back(json::array({Utf8(Str(n)), Utf8(Str(v))}));
                CoTaskMemFree(n);
                CoTaskMemFree(v);
                BOOL next = FALSE;
                // The loop advances only here, also when reading the current header failed.
                it->MoveNext(&next);
            }
            it->Release();
        }
    }
    j["headers"] = headers;
    IStream* s = nullptr;
    if (SUCCEEDED(r->get_Content(&s)) && s)
    {
        std::string body;
        LARGE_INTEGER zero{};
        // The stream may have been read or just written, leaving its position anywhere, so reading
        // starts from the beginning.
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        char buf[4096];
        ULONG got = 0;
        // Reading at the end of a stream still counts as success, so the loop also needs the zero
        // count to stop. A body of 5000 bytes arrives as 4096, then 904, then 0.
        while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0)
            body.append(buf, got);
        // Rewound again so that whoever reads the response's content next gets all of it.
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        s->Release();
        j["body"] = body;
    }
    return j;
}

} // namespace wv
