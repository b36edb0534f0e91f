// Print settings and printing to a PDF file: the file is a small real PDF
// holding the page's title and text, one line per text line.
#include "engine.h"
#include "objects.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace wv
{

namespace
{

// Keeps print settings in one JSON object and prints a view to a PDF file, through the engine when
// the view has one and otherwise by writing the file itself. In the second case TextOf turns the
// document's HTML into lines, MakePdf builds the bytes of a one-page PDF from them, and a posted
// step writes those to disk. The outcome goes to the completion handler; the returned HRESULT only
// tells whether the request was taken.
class PrintSettings final : public Object<PrintSettings, ICoreWebView2PrintSettings, ICoreWebView2PrintSettings>
{
  public:
    static constexpr const char* kKind = "PrintSettings";
    // A print without settings uses a fresh object's values, so these are its defaults too. The
    // getters read a fixed type from each key, so each value must have the type its getter asks
    // for.
    PrintSettings()
    {
        // Documented defaults: portrait, scale 1, letter size in inches,
        // margins of 0.4 inch, no backgrounds, header and footer on.
        v_ = {{"Orientation", 0},
              {"ScaleFactor", 1.0},
              {"PageWidth", 8.5},
              {"PageHeight", 11.0},
              {"MarginTop", 0.4},
              {"MarginBottom", 0.4},
              {"MarginLeft", 0.4},
              {"MarginRight", 0.4},
              {"ShouldPrintBackgrounds", false},
              {"ShouldPrintSelectionOnly", false},
              {"ShouldPrintHeaderAndFooter", true},
              {"HeaderTitle", ""},
              {"FooterUri", ""}};
    }
// `#Name` turns the property name into the JSON key, so it must match a key set in the constructor
// letter for letter.
#define WV_NUM(Name, T)                                                                                                \
    HRESULT STDMETHODCALLTYPE get_##Name(T* v) override                                                                \
    {                                                                                                                  \
        return OutValue(v_[#Name].get<T>(), v);                                                                        \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE put_##Name(T v) override                                                                 \
    {                                                                                                                  \
        v_[#Name] = v;                                                                                                 \
        return S_OK;                                                                                                   \
    }
    HRESULT STDMETHODCALLTYPE get_Orientation(COREWEBVIEW2_PRINT_ORIENTATION* v) override
    {
        // Kept as a plain int so that it can go into the JSON message about the print, and turned
        // back into the enum here.
        return OutValue(static_cast<COREWEBVIEW2_PRINT_ORIENTATION>(v_["Orientation"].get<int>()), v);
    }
    HRESULT STDMETHODCALLTYPE put_Orientation(COREWEBVIEW2_PRINT_ORIENTATION v) override
    {
        v_["Orientation"] = static_cast<int>(v);
        return S_OK;
    }
    // Written out instead of using WV_NUM because of the range check. A value such as 2.5 is
    // refused and the earlier one stays.
    HRESULT STDMETHODCALLTYPE put_ScaleFactor(double v) override
    {
        // The documented range is 0.1 to 2.0.
        if (v < 0.1 || v > 2.0)
            return E_INVALIDARG;
        v_["ScaleFactor"] = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ScaleFactor(double* v) override
    {
        return OutValue(v_["ScaleFactor"].get<double>(), v);
    }
    WV_NUM(PageWidth, double)
    WV_NUM(PageHeight, double)
    WV_NUM(MarginTop, double)
    WV_NUM(MarginBottom, double)
    WV_NUM(MarginLeft, double)
    WV_NUM(MarginRight, double)
#undef WV_NUM
#define WV_FLAG(Name)                                                                                                  \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override                                                             \
    {                                                                                                                  \
        return OutValue<BOOL>(v_[#Name].get<bool>(), v);                                                               \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override                                                              \
    {                                                                                                                  \
        v_[#Name] = v != FALSE;                                                                                        \
        return S_OK;                                                                                                   \
    }
    WV_FLAG(ShouldPrintBackgrounds)
    WV_FLAG(ShouldPrintSelectionOnly)
    WV_FLAG(ShouldPrintHeaderAndFooter)
#undef WV_FLAG
    HRESULT STDMETHODCALLTYPE get_HeaderTitle(LPWSTR* v) override
    {
        return OutString(Wide(v_["HeaderTitle"].get<std::string>()), v);
    }
    HRESULT STDMETHODCALLTYPE put_HeaderTitle(LPCWSTR v) override
    {
        // Stored as UTF-8, the form of the strings in the JSON, and widened again by the getter.
        v_["HeaderTitle"] = Utf8(Str(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FooterUri(LPWSTR* v) override
    {
        return OutString(Wide(v_["FooterUri"].get<std::string>()), v);
    }
    HRESULT STDMETHODCALLTYPE put_FooterUri(LPCWSTR v) override
    {
        v_["FooterUri"] = Utf8(Str(v));
        return S_OK;
    }
    // Public because PrintToPdfFile copies it whole, both for its message and for the print.
    json v_;
};

// The visible text of an HTML document, roughly: tags, scripts and styles
// dropped, entities of the common kind decoded, one line per block.
std::string TextOf(const std::wstring& html)
{
    // The tags are searched in a lowered copy and the text is taken from the original. Lowering
    // byte by byte keeps both the same length, so one index serves both.
    std::string text = Utf8(html), out;
    auto lower = text;
    for (auto& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < text.size();)
    {
        if (text[i] == '<')
        {
            for (const char* skip : {"<script", "<style", "<title", "<head"})
                if (lower.compare(i, strlen(skip), skip) == 0)
                {
                    // `skip + 1` leaves out the `<`, so `<script` gives `</script`. The index
                    // moves to that closing tag, which is then dropped like any other tag. Without
                    // a closing tag the rest of the document is skipped.
                    const std::string close = std::string("</") + (skip + 1);
                    const size_t end = lower.find(close, i);
                    i = end == std::string::npos ? text.size() : end;
                    break;
                }
            // A tag that never closes, or an index already at the end, finishes the text here.
            const size_t end = text.find('>', i);
            if (end == std::string::npos)
                break;
            const std::string tag = lower.substr(i, end - i);
            // The tags are compared by their beginnings, so `<h` covers `<h1` to `<h6` and
            // attributes do not matter. Opening and closing tags may both add a line break;
            // MakePdf drops the empty lines this makes.
            if (tag.rfind("<br", 0) == 0 || tag.rfind("<p", 0) == 0 || tag.rfind("</p", 0) == 0 ||
                tag.rfind("<div", 0) == 0 || tag.rfind("</div", 0) == 0 || tag.rfind("<h", 0) == 0 ||
                tag.rfind("</h", 0) == 0 || tag.rfind("<li", 0) == 0 || tag.rfind("<tr", 0) == 0)
                out += '\n';
            i = end + 1;
            continue;
        }
        out += text[i++];
    }
    // `&amp;` comes last so that `&amp;lt;` ends as `&lt;` and is not decoded twice.
    const std::pair<const char*, const char*> kEntities[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                             {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (auto& [from, to] : kEntities)
        for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + strlen(to)))
            out.replace(at, strlen(from), to);
    return out;
}

// A PDF string literal: ASCII kept, the rest replaced (the stand-in's PDF
// uses a standard font without an encoding for other characters).
std::string PdfString(const std::string& s)
{
    std::string out = "(";
    for (unsigned char c : s)
    {
        // Parentheses delimit a PDF string and the backslash escapes within it, so all three need
        // a backslash in front.
        if (c == '(' || c == ')' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else if (c >= 0xc0 || c < 0x80)
            out += '?';
    }
    return out + ")";
}

// Takes the page size in inches and counts 72 points to the inch. The objects are numbered by
// their place in the list, and the references between them, such as `4 0 R` for the content,
// depend on that order.
std::string MakePdf(const std::string& title, const std::string& text, double widthIn, double heightIn)
{
    // Text starts one inch from the left and one inch below the top: a height of 11 gives 792 - 72
    // = 720. Lines are 14 points apart, and each `T*` moves down by one.
    std::string content = "BT /F1 12 Tf 72 " + std::to_string(static_cast<int>(heightIn * 72) - 72) + " Td 14 TL\n";
    content += PdfString(title) + " Tj T*\n";
    size_t start = 0;
    // `<=` lets an empty text through once; the last line sets start to one past the size, which
    // ends the loop.
    while (start <= text.size())
    {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(start, nl - start);
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        size_t lead = 0;
        while (lead < line.size() && isspace(static_cast<unsigned char>(line[lead])))
            ++lead;
        line = line.substr(lead);
        if (!line.empty())
            content += PdfString(line) + " Tj T*\n";
        start = nl + 1;
    }
    // The content has to be complete here, since the `/Length` below is taken from its size.
    content += "ET\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(static_cast<int>(widthIn * 72)) + " " +
            std::to_string(static_cast<int>(heightIn * 72)) +
            "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // The cross-reference table needs the byte position at which each object starts, so it is
        // noted before the object is added.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count includes entry 0, the head of the free list, so five objects give 6, the same
    // number as `/Size` in the trailer.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets)
    {
        char line[24];
        // A table entry is exactly 20 bytes: ten digits, a space, five digits, a space, `n`, a
        // space and the line break. Readers find entries by that width, so the space before the
        // break must stay.
        snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

Ref<ICoreWebView2PrintSettings> MakePrintSettings()
{
    return Make<PrintSettings>();
}

// An empty path is the only thing refused at once; later failures go to the handler while the call
// itself returns S_OK.
HRESULT PrintToPdfFile(const std::shared_ptr<ViewState>& v, const std::wstring& path,
                       ICoreWebView2PrintSettings* settings, ICoreWebView2PrintToPdfCompletedHandler* handler)
{
    if (path.empty())
        return E_INVALIDARG;
    // The cast expects an object made by MakePrintSettings. The values are copied, so changing the
    // settings after the call does not affect this print.
    json used = settings ? static_cast<PrintSettings*>(settings)->v_ : PrintSettings().v_;
    Emit({{"event", "printToPdf"}, {"view", v->id}, {"path", Utf8(path)}, {"settings", used}});
    if (v->engine)
    {
        auto h = Ref<ICoreWebView2PrintToPdfCompletedHandler>::Share(handler);
        // A failure code from AsyncFailure takes the place of the print: it is posted to the
        // handler and the engine is not asked.
        if (const auto late = AsyncFailure("PrintToPdf"))
            PostForView(v,
                        [h, hr = *late]
                        {
                            if (h)
                                h->Invoke(hr, FALSE);
                        });
        else
            EnginePrintToPdf(v, path, used,
                             [v = std::weak_ptr<ViewState>(v), h](bool ok)
                             {
                                 if (const auto view = v.lock(); !view || view->closed)
                                     return;
                                 if (h)
                                     h->Invoke(S_OK, ok ? TRUE : FALSE);
                             });
        return S_OK;
    }
    // Title and text are taken now, so the PDF shows the page as it was at the call even if
    // another one commits before the posted step runs.
    const std::string title = Utf8(v->title);
    const std::string text = TextOf(v->document);
    auto h = Ref<ICoreWebView2PrintToPdfCompletedHandler>::Share(handler);
    const auto late = AsyncFailure("PrintToPdf");
    PostForView(v,
                [v, h, path, used, title, text, late]
                {
                    if (late)
                    {
                        if (h)
                            h->Invoke(*late, FALSE);
                        return;
                    }
                    bool ok = false;
                    // A view closed in the meantime writes no file, but the handler is still
                    // called, with FALSE.
                    if (!v->closed)
                    {
                        const std::string pdf =
                            MakePdf(title, text, used.value("PageWidth", 8.5), used.value("PageHeight", 11.0));
                        std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
                        out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
                        // A file that could not be opened leaves the stream in a failed state, so
                        // this covers opening as well as writing.
                        ok = static_cast<bool>(out);
                    }
                    if (h)
                        h->Invoke(S_OK, ok ? TRUE : FALSE);
                });
    return S_OK;
}

} // namespace wv
