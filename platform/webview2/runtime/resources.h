// HTTP header collections, web resource requests and responses.
#pragma once

#include "runtime.h"

namespace wv
{

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

Ref<ICoreWebView2HttpRequestHeaders> MakeRequestHeaders(std::shared_ptr<HeaderList> headers);
Ref<ICoreWebView2HttpResponseHeaders> MakeResponseHeaders(std::shared_ptr<HeaderList> headers);
Ref<ICoreWebView2WebResourceRequest> MakeRequest(std::wstring uri, std::wstring method, HeaderList headers,
                                                 Ref<IStream> content);
// CreateWebResourceResponse: headers as "Name: value" lines separated by CRLF.
Ref<ICoreWebView2WebResourceResponse> MakeResponse(Ref<IStream> content, int status, std::wstring reason,
                                                   const std::wstring& headers);
// What a response holds, for the record of the request that received it.
json ResponseJson(ICoreWebView2WebResourceResponse* response);
HeaderList ParseHeaderLines(const std::wstring& text);

} // namespace wv
