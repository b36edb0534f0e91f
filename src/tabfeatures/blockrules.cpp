// The blocker's pure rules: which entries of the UI folder's list count, which
// host a listed domain decides for, and the request filters per domain. No
// windows and no COM, so they are tested and measured directly.
#include "tabfeatures/features.h"

#include "net/url.h"

namespace app::tb
{

namespace
{

bool IsDomainByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The path with its "." and ".." segments resolved, as a browser resolves
// them before it asks for the document.
std::string WithoutDotSegments(const std::string& path)
{
    std::vector<std::string> kept;
    std::size_t start = 1; // past the leading '/'
    for (;;)
    {
        const std::size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        if (segment == "..")
        {
            if (!kept.empty())
                kept.pop_back();
            if (last)
                kept.emplace_back();
        }
        else if (segment == ".")
        {
            if (last)
                kept.emplace_back();
        }
        else
            kept.push_back(segment);
        if (last)
            break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& segment : kept)
        out += "/" + segment;
    return out.empty() ? "/" : out;
}

} // namespace

std::string DocumentAddress(const std::string& text)
{
    ::app::Url url;
    if (::app::ParseUrl(text, url) != 2)
        return {};
    const std::size_t question = url.target.find('?');
    const std::string path = WithoutDotSegments(url.target.substr(0, question));
    return ::app::OriginOf(url) + path + (question == std::string::npos ? std::string() : url.target.substr(question));
}

DomainSet ParseBlockList(const std::string& text)
{
    DomainSet out;
    const json doc = json::parse(text, nullptr, false, false);
    if (!doc.is_object())
        return out;
    const auto domains = doc.find("domains");
    if (domains == doc.end() || !domains->is_array())
        return out;
    for (const auto& e : *domains)
    {
        if (!e.is_string())
            continue;
        const std::string& s = e.get_ref<const std::string&>();
        if (s.size() < 3 || s.size() > 253)
            continue;
        bool good = true;
        for (unsigned char c : s)
            good = good && IsDomainByte(c);
        if (!good)
            continue;
        const std::size_t first = s.find_first_not_of('.');
        if (first == std::string::npos)
            continue;
        const std::size_t last = s.find_last_not_of('.');
        out.insert(Lower(s.substr(first, last - first + 1)));
    }
    return out;
}

DomainIndex::DomainIndex(const DomainSet& domains)
{
    names_.reserve(domains.size());
    for (const auto& d : domains)
        names_.insert(d);
}

std::string_view DomainIndex::Find(std::string_view name) const
{
    const auto it = names_.find(name);
    return it == names_.end() ? std::string_view() : *it;
}

std::string_view BlockedBy(const DomainIndex& domains, std::string_view host)
{
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    // Lower case without touching the heap for any host a name can have.
    char small[256];
    std::string large;
    char* lowered = small;
    if (host.size() > sizeof small)
    {
        large.resize(host.size());
        lowered = large.data();
    }
    for (std::size_t i = 0; i < host.size(); ++i)
    {
        const char c = host[i];
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The host itself, then each parent domain: a listed name never matches
    // a label that merely ends with the same letters.
    std::string_view rest(lowered, host.size());
    for (;;)
    {
        if (rest.empty())
            return {};
        if (const std::string_view listed = domains.Find(rest); !listed.empty())
            return listed;
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos || dot + 1 >= rest.size())
            return {};
        rest.remove_prefix(dot + 1);
    }
}

std::vector<std::wstring> BlockFilters(const std::string& domain)
{
    const std::wstring d = W(domain);
    // The plain forms, then the same names with an explicit port or trailing
    // dots, which the plain forms would let through unreported, then the
    // domain itself after user information ("u:p@"). A subdomain after user
    // information is already caught by the "*." forms.
    return {L"*://" + d + L"/*",   L"*://*." + d + L"/*", L"*://" + d + L":*",
            L"*://*." + d + L":*", L"*://" + d + L".*",   L"*://*." + d + L".*",
            L"*://*@" + d + L"/*", L"*://*@" + d + L":*", L"*://*@" + d + L".*"};
}

} // namespace app::tb
