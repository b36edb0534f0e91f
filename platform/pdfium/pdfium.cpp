// Stand-in for "pdfium.dll": the entry points of the library's published C
// interface that the PDF text worker binds, with their documented signatures.
//
// It reads the documents the tests generate: a classic cross-reference file
// with a catalog, a page tree and uncompressed content streams whose text is
// shown with Tj, TJ, ' and " from literal or hexadecimal strings. A hex string
// that begins with FE FF holds UTF-16BE text; every other string is taken byte
// by byte as Latin-1. A trailer naming /Encrypt needs a password. Anything it
// cannot follow counts as a damaged file.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// Error numbers as the library documents them.
constexpr unsigned long kErrSuccess = 0;
constexpr unsigned long kErrFormat = 3;
constexpr unsigned long kErrPassword = 4;

thread_local unsigned long g_lastError = kErrSuccess;

// The objects are views into the caller's buffer, which the library's
// interface requires to stay valid until the document is closed. A page's
// text is read when the page is first loaded, as the library parses a page
// only then, and kept for the next load of the same page object.
struct Document
{
    std::map<long, std::string_view> objects;
    std::vector<long> pages;
    std::map<long, std::u16string> texts;
};

struct Page
{
    const std::u16string* text;
};

struct TextPage
{
    const std::u16string* text;
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsDelimiter(char c)
{
    return IsSpace(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The objects of a file, "N G obj ... endobj", by number; later ones win as
// in an incremental update.
std::map<long, std::string_view> ScanObjects(std::string_view file)
{
    std::map<long, std::string_view> objects;
    size_t at = 0;
    while ((at = file.find(" obj", at)) != std::string_view::npos)
    {
        const size_t keyword = at;
        at += 4;
        if (at < file.size() && !IsDelimiter(file[at]))
            continue;
        // Walk back over "G" and "N".
        size_t p = keyword;
        size_t genEnd = p;
        while (p > 0 && IsDigit(file[p - 1]))
            --p;
        if (p == genEnd || p == 0 || file[p - 1] != ' ')
            continue;
        --p;
        const size_t numEnd = p;
        while (p > 0 && IsDigit(file[p - 1]))
            --p;
        if (p == numEnd || (p > 0 && !IsSpace(file[p - 1])))
            continue;
        const long number = std::strtol(std::string(file.substr(p, numEnd - p)).c_str(), nullptr, 10);
        const size_t end = file.find("endobj", at);
        if (end == std::string_view::npos)
            break;
        objects[number] = file.substr(at, end - at);
        at = end + 6;
    }
    return objects;
}

// The number N of the first "key N G R" in the text, or -1.
long RefAfter(std::string_view text, std::string_view key)
{
    size_t at = 0;
    while ((at = text.find(key, at)) != std::string_view::npos)
    {
        at += key.size();
        if (at < text.size() && !IsDelimiter(text[at]))
            continue;
        size_t p = at;
        while (p < text.size() && IsSpace(text[p]))
            ++p;
        const size_t start = p;
        while (p < text.size() && IsDigit(text[p]))
            ++p;
        if (p == start)
            return -1;
        return std::strtol(std::string(text.substr(start, p - start)).c_str(), nullptr, 10);
    }
    return -1;
}

// Every "N G R" inside the array that follows key.
std::vector<long> RefsInArray(std::string_view text, std::string_view key)
{
    std::vector<long> refs;
    size_t at = text.find(key);
    if (at == std::string_view::npos)
        return refs;
    at = text.find('[', at);
    const size_t end = at == std::string_view::npos ? at : text.find(']', at);
    if (end == std::string_view::npos)
        return refs;
    std::string_view inside = text.substr(at + 1, end - at - 1);
    std::vector<long> numbers;
    size_t p = 0;
    while (p < inside.size())
    {
        if (IsDigit(inside[p]))
        {
            const size_t start = p;
            while (p < inside.size() && IsDigit(inside[p]))
                ++p;
            numbers.push_back(std::strtol(std::string(inside.substr(start, p - start)).c_str(), nullptr, 10));
        }
        else if (inside[p] == 'R')
        {
            if (numbers.size() >= 2)
                refs.push_back(numbers[numbers.size() - 2]);
            numbers.clear();
            ++p;
        }
        else
            ++p;
    }
    return refs;
}

bool HasName(std::string_view dict, std::string_view name)
{
    size_t at = 0;
    while ((at = dict.find(name, at)) != std::string_view::npos)
    {
        at += name.size();
        if (at >= dict.size() || IsDelimiter(dict[at]))
            return true;
    }
    return false;
}

// The dictionary part of an object (before any stream) and its stream data.
std::string_view DictOf(std::string_view object)
{
    const size_t s = object.find("stream");
    return s == std::string_view::npos ? object : object.substr(0, s);
}

bool StreamOf(std::string_view object, std::string_view& data)
{
    size_t s = object.find("stream");
    if (s == std::string_view::npos)
        return false;
    s += 6;
    if (s < object.size() && object[s] == '\r')
        ++s;
    if (s < object.size() && object[s] == '\n')
        ++s;
    const size_t e = object.find("endstream", s);
    if (e == std::string_view::npos)
        return false;
    data = object.substr(s, e - s);
    return true;
}

void AppendLatin1(std::u16string& out, std::string_view bytes)
{
    for (unsigned char c : bytes)
        out.push_back(static_cast<char16_t>(c));
}

std::string_view::size_type ReadLiteral(std::string_view s, size_t p, std::string& out)
{
    // s[p] is '('.
    int depth = 1;
    ++p;
    while (p < s.size())
    {
        const char c = s[p++];
        if (c == '\\' && p < s.size())
        {
            const char e = s[p++];
            switch (e)
            {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case '\r':
                if (p < s.size() && s[p] == '\n')
                    ++p;
                break;
            case '\n': break;
            default:
                if (e >= '0' && e <= '7')
                {
                    int v = e - '0';
                    for (int i = 0; i < 2 && p < s.size() && s[p] >= '0' && s[p] <= '7'; ++i)
                        v = v * 8 + (s[p++] - '0');
                    out.push_back(static_cast<char>(v & 0xFF));
                }
                else
                    out.push_back(e);
            }
        }
        else if (c == '(')
        {
            ++depth;
            out.push_back(c);
        }
        else if (c == ')')
        {
            if (--depth == 0)
                return p;
            out.push_back(c);
        }
        else
            out.push_back(c);
    }
    return p;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view::size_type ReadHex(std::string_view s, size_t p, std::string& out)
{
    // s[p] is '<'.
    ++p;
    int high = -1;
    while (p < s.size() && s[p] != '>')
    {
        const int v = HexValue(s[p++]);
        if (v < 0)
            continue;
        if (high < 0)
            high = v;
        else
        {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        out.push_back(static_cast<char>(high * 16));
    return p < s.size() ? p + 1 : p;
}

void AppendString(std::u16string& out, const std::string& bytes, bool hex)
{
    if (hex && bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF)
    {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                static_cast<unsigned char>(bytes[i + 1])));
        return;
    }
    AppendLatin1(out, bytes);
}

// The text a content stream shows, lines separated by CR LF.
void ExtractText(std::string_view s, std::u16string& out)
{
    struct Operand
    {
        std::string bytes;
        bool hex = false;
    };
    std::vector<Operand> strings;  // string operands since the last operator
    bool inArray = false;
    bool lineBreakPending = false;
    auto show = [&] {
        if (lineBreakPending && !out.empty())
            out += u"\r\n";
        lineBreakPending = false;
        for (const Operand& o : strings)
            AppendString(out, o.bytes, o.hex);
    };
    size_t p = 0;
    while (p < s.size())
    {
        const char c = s[p];
        if (IsSpace(c))
        {
            ++p;
            continue;
        }
        if (c == '%')
        {
            while (p < s.size() && s[p] != '\n' && s[p] != '\r')
                ++p;
            continue;
        }
        if (c == '(')
        {
            Operand o;
            p = ReadLiteral(s, p, o.bytes);
            strings.push_back(std::move(o));
            continue;
        }
        if (c == '<' && p + 1 < s.size() && s[p + 1] == '<')
        {
            p += 2;
            continue;
        }
        if (c == '>' && p + 1 < s.size() && s[p + 1] == '>')
        {
            p += 2;
            continue;
        }
        if (c == '<')
        {
            Operand o;
            o.hex = true;
            p = ReadHex(s, p, o.bytes);
            strings.push_back(std::move(o));
            continue;
        }
        if (c == '[')
        {
            inArray = true;
            ++p;
            continue;
        }
        if (c == ']')
        {
            inArray = false;
            ++p;
            continue;
        }
        // A number, a name or an operator.
        const size_t start = p;
        if (c == '/')
            ++p;
        while (p < s.size() && !IsDelimiter(s[p]))
            ++p;
        if (p == start)
        {
            ++p;
            continue;
        }
        const std::string_view word = s.substr(start, p - start);
        if (word[0] == '/' || IsDigit(word[0]) || word[0] == '-' || word[0] == '+' || word[0] == '.')
            continue;
        if (inArray)
            continue;
        if (word == "Tj" || word == "TJ")
            show();
        else if (word == "'" || word == "\"")
        {
            lineBreakPending = true;
            show();
        }
        else if (word == "Td" || word == "TD" || word == "T*" || word == "Tm")
            lineBreakPending = true;
        strings.clear();
    }
}

// The pages under `node` in order. Each node of the tree is walked once, as
// the library walks it: a tree whose nodes list each other, or one node
// twice, would otherwise take up to two to the 32nd steps.
void CollectPages(const std::map<long, std::string_view>& objects, long node, int depth, std::vector<long>& pages,
                  std::set<long>& walked)
{
    if (depth > 32)
        return;
    const auto it = objects.find(node);
    if (it == objects.end())
        return;
    const std::string_view dict = DictOf(it->second);
    if (HasName(dict, "/Pages"))
    {
        if (!walked.insert(node).second)
            return;
        for (long kid : RefsInArray(dict, "/Kids"))
            CollectPages(objects, kid, depth + 1, pages, walked);
    }
    else if (HasName(dict, "/Page"))
        pages.push_back(node);
}

std::u16string PageText(const std::map<long, std::string_view>& objects, long page)
{
    std::u16string text;
    const std::string_view dict = DictOf(objects.at(page));
    std::vector<long> contents = RefsInArray(dict, "/Contents");
    if (contents.empty())
    {
        const long one = RefAfter(dict, "/Contents");
        if (one >= 0)
            contents.push_back(one);
    }
    for (long ref : contents)
    {
        const auto it = objects.find(ref);
        std::string_view data;
        if (it == objects.end() || HasName(DictOf(it->second), "/Filter") || !StreamOf(it->second, data))
            continue;
        ExtractText(data, text);
    }
    return text;
}

}  // namespace

extern "C"
{

__declspec(dllexport) void FPDF_InitLibrary()
{
}

__declspec(dllexport) void* FPDF_LoadMemDocument(const void* data_buf, int size, const char* password)
{
    g_lastError = kErrFormat;
    if (!data_buf || size <= 0)
        return nullptr;
    const std::string_view file(static_cast<const char*>(data_buf), static_cast<size_t>(size));
    const size_t header = file.find("%PDF-");
    if (header == std::string_view::npos || header > 1024)
        return nullptr;
    const size_t trailer = file.rfind("trailer");
    if (trailer == std::string_view::npos || file.find("%%EOF", trailer) == std::string_view::npos)
        return nullptr;
    const std::string_view trailerDict = file.substr(trailer);
    if (HasName(trailerDict, "/Encrypt") && (!password || !*password))
    {
        g_lastError = kErrPassword;
        return nullptr;
    }
    auto* doc = new Document;
    doc->objects = ScanObjects(file);
    const long root = RefAfter(trailerDict, "/Root");
    const auto catalog = doc->objects.find(root);
    const long tree = catalog == doc->objects.end() ? -1 : RefAfter(DictOf(catalog->second), "/Pages");
    if (doc->objects.find(tree) == doc->objects.end())
    {
        delete doc;
        return nullptr;
    }
    std::set<long> walked;
    CollectPages(doc->objects, tree, 0, doc->pages, walked);
    g_lastError = kErrSuccess;
    return doc;
}

__declspec(dllexport) unsigned long FPDF_GetLastError()
{
    return g_lastError;
}

__declspec(dllexport) int FPDF_GetPageCount(void* document)
{
    return document ? static_cast<int>(static_cast<Document*>(document)->pages.size()) : 0;
}

__declspec(dllexport) void* FPDF_LoadPage(void* document, int page_index)
{
    auto* doc = static_cast<Document*>(document);
    if (!doc || page_index < 0 || static_cast<size_t>(page_index) >= doc->pages.size())
        return nullptr;
    const long object = doc->pages[static_cast<size_t>(page_index)];
    auto it = doc->texts.find(object);
    if (it == doc->texts.end())
        it = doc->texts.emplace(object, PageText(doc->objects, object)).first;
    return new Page{&it->second};
}

__declspec(dllexport) void FPDF_ClosePage(void* page)
{
    delete static_cast<Page*>(page);
}

__declspec(dllexport) void FPDF_CloseDocument(void* document)
{
    delete static_cast<Document*>(document);
}

__declspec(dllexport) void* FPDFText_LoadPage(void* page)
{
    auto* p = static_cast<Page*>(page);
    if (!p)
        return nullptr;
    return new TextPage{p->text};
}

__declspec(dllexport) void FPDFText_ClosePage(void* text_page)
{
    delete static_cast<TextPage*>(text_page);
}

__declspec(dllexport) int FPDFText_CountChars(void* text_page)
{
    auto* t = static_cast<TextPage*>(text_page);
    return t ? static_cast<int>(t->text->size()) : -1;
}

#ifndef ZELT_PDFIUM_WITHOUT_GETTEXT
// Writes at most count units from start_index and a terminating zero; returns
// the number of units written, the terminator included.
__declspec(dllexport) int FPDFText_GetText(void* text_page, int start_index, int count, unsigned short* result)
{
    auto* t = static_cast<TextPage*>(text_page);
    if (!t || !result || start_index < 0 || count < 0)
        return 0;
    const size_t size = t->text->size();
    const size_t from = static_cast<size_t>(start_index);
    if (from > size)
        return 0;
    const size_t n = std::min(size - from, static_cast<size_t>(count));
    std::memcpy(result, t->text->data() + from, n * sizeof(char16_t));
    result[n] = 0;
    return static_cast<int>(n + 1);
}
#endif

}  // extern "C"
