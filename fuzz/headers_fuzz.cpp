// ParseHeaders, the response head reader of the HTTP client. The first input
// byte picks the mode (decompression on or off; the rest read as UTF-8 or as
// raw UTF-16 units, unpaired surrogates included). Properties: the result is
// an object of lower-case, trimmed names with trimmed string values, never a
// cookie, never a content encoding that the session already undid; and
// writing the result back as a head and reading it again gives the same
// object.
#include "engine.h"

#include "net/guard.h"

namespace
{

using app::json;

bool Trimmed(const std::string& s, bool left)
{
    if (s.empty())
        return true;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !blank(s.back()) && !(left && blank(s.front()));
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::uint64_t Run(const std::string& input)
{
    if (input.empty())
        return 0;
    const auto mode = static_cast<unsigned char>(input[0]);
    const bool decompressed = mode & 1;
    std::wstring raw;
    if (mode & 2)
    {
        for (std::size_t i = 1; i + 1 < input.size(); i += 2)
            raw.push_back(static_cast<wchar_t>(static_cast<unsigned char>(input[i]) |
                                               static_cast<unsigned char>(input[i + 1]) << 8));
    }
    else
        raw = app::W(input.substr(1));

    const json headers = app::ParseHeaders(raw, decompressed);
    fz::Check(headers.is_object(), "not an object");
    std::uint64_t feature = fz::Mix(decompressed, headers.size());
    for (const auto& [name, value] : headers.items())
    {
        const std::string where = " (name " + fz::Escape(name) + ")";
        fz::Check(!name.empty(), "an empty name");
        fz::Check(Lower(name) == name, "a name with upper-case letters" + where);
        fz::Check(Trimmed(name, false), "a name ending in a space or tab" + where);
        fz::Check(name.find(':') == std::string::npos && name.find("\r\n") == std::string::npos,
                  "a name holding a colon or a line break" + where);
        fz::Check(name != "set-cookie" && name != "set-cookie2", "a cookie reaches the receiver");
        fz::Check(value.is_string(), "a value that is not a string" + where);
        const std::string& v = value.get_ref<const std::string&>();
        // Each value is trimmed; a repeat with an empty value leaves the ", " of
        // the join at the end.
        fz::Check(Trimmed(v, true) || (v.size() >= 2 && v.compare(v.size() - 2, 2, ", ") == 0),
                  "an untrimmed value " + fz::Escape(v) + where);
        fz::Check(v.find("\r\n") == std::string::npos, "a value holding a line break" + where);
        feature = fz::Mix(feature, name);
    }
    if (decompressed && headers.contains("content-encoding"))
    {
        const std::string enc = Lower(headers["content-encoding"].get<std::string>());
        fz::Check(enc != "gzip" && enc != "x-gzip" && enc != "deflate",
                  "content-encoding " + enc + " kept although the body is decompressed");
    }
    (void)app::Dump(headers);

    // Written back and read again: the same object (a value that ends in the
    // join's ", " would lose its space, so those stay out).
    std::string head = "HTTP/1.1 200 OK\r\n";
    json kept = json::object();
    for (const auto& [name, value] : headers.items())
        if (Trimmed(value.get<std::string>(), true))
        {
            head += name + ": " + value.get<std::string>() + "\r\n";
            kept[name] = value;
        }
    head += "\r\n";
    const json again = app::ParseHeaders(app::W(head), decompressed);
    fz::Check(app::Dump(again) == app::Dump(kept), "reading the head written from the result gives " +
                                                       fz::Escape(app::Dump(again)) + " instead of " +
                                                       fz::Escape(app::Dump(kept)));
    return feature;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "headers";
    t.maxLength = 65536;
    t.dictionary = {"\r\n",
                    "\r\n\r\n",
                    "HTTP/1.1 200 OK\r\n",
                    ":",
                    ": ",
                    " ",
                    "\t",
                    "Set-Cookie",
                    "set-cookie2",
                    "Content-Encoding",
                    "Content-Length",
                    "content-type",
                    "gzip",
                    "GZIP",
                    "x-gzip",
                    "deflate",
                    "br",
                    "gzip, br",
                    ", ",
                    ":authority",
                    "X-A",
                    "\n",
                    "\r",
                    "\xed\x95\x9c",
                    "\xff",
                    std::string(1, '\0')};
    t.run = Run;
    return fz::Main(argc, argv, t);
}
