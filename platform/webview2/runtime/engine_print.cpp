// Printing and capture in engine mode: PrintToPdf is the engine's own print
// of the page (Page.printToPDF) with the print settings mapped onto its
// parameters, written to the program's path; CapturePreview is a capture of
// the page as shown (Page.captureScreenshot).
#include "engine.h"
#include "websocket.h"

#include <filesystem>
#include <fstream>

namespace wv
{

namespace
{

// Decodes by collecting six bits per character and emitting a byte once eight are held. Bits left
// over at the end are dropped, so "TQ==" gives the single byte "M". Empty text gives an empty
// string.
std::string FromBase64(const std::string& text)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text)
    {
        int d = -1;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        if (d < 0)
            continue; // padding and line breaks
        // Old high bits are never cleared: unsigned shifts discard them harmlessly and the mask
        // below hides the rest. For "TW", 19 and 22 make 1238 with 12 bits held; shifting right by
        // 4 gives 77, "M", and 4 bits wait for the next character.
        bits = (bits << 6) | static_cast<unsigned>(d);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Works on one input character at a time, so the ampersand of an entity it has just written is not
// escaped again. HeaderAndFooter puts the result between tags as plain text.
std::string EscapeHtml(const std::string& text)
{
    std::string out;
    for (char c : text)
        switch (c)
        {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    return out;
}

// The header (date and title) and footer (address and page numbers) that the
// runtime prints with headers and footers on; a given title or footer
// address replaces the page's own.
json HeaderAndFooter(const json& s)
{
    // The side margins are fixed at 0.4in, equal to the defaults in PrintParameters; a different
    // MarginLeft or MarginRight does not move the header or footer.
    const char* kStyle = "font-size:8px;width:100%;margin:0 0.4in;display:flex;justify-content:space-between";
    // Empty counts as not given: the span then gets the class the engine fills in. A title "A&B"
    // instead yields a span without a class, holding "A&amp;B".
    const std::string title = s.value("HeaderTitle", std::string());
    const std::string footer = s.value("FooterUri", std::string());
    return {{"displayHeaderFooter", true},
            {"headerTemplate", std::string("<div style=\"") + kStyle + "\"><span class=\"date\"></span><span" +
                                   (title.empty() ? " class=\"title\">" : ">" + EscapeHtml(title)) + "</span></div>"},
            {"footerTemplate", std::string("<div style=\"") + kStyle + "\"><span" +
                                   (footer.empty() ? " class=\"url\">" : ">" + EscapeHtml(footer)) +
                                   "</span><span><span class=\"pageNumber\"></span>/<span "
                                   "class=\"totalPages\"></span></span></div>"}};
}

// Each default applies only when its key is absent, so empty settings print portrait on 8.5 by 11
// inch paper with 0.4 inch margins and no backgrounds, but with header and footer.
json PrintParameters(const json& s)
{
    json p = {{"landscape", s.value("Orientation", 0) == COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE},
              {"scale", s.value("ScaleFactor", 1.0)},
              {"paperWidth", s.value("PageWidth", 8.5)},
              {"paperHeight", s.value("PageHeight", 11.0)},
              {"marginTop", s.value("MarginTop", 0.4)},
              {"marginBottom", s.value("MarginBottom", 0.4)},
              {"marginLeft", s.value("MarginLeft", 0.4)},
              {"marginRight", s.value("MarginRight", 0.4)},
              {"printBackground", s.value("ShouldPrintBackgrounds", false)},
              {"transferMode", "ReturnAsBase64"}};
    if (s.value("ShouldPrintHeaderAndFooter", true))
        p.update(HeaderAndFooter(s));
    return p;
}

} // namespace

void EnginePrintToPdf(const std::shared_ptr<ViewState>& v, const std::wstring& path, const json& settings,
                      std::function<void(bool ok)> done)
{
    engine::Call(v->engine->session, "Page.printToPDF", PrintParameters(settings),
                 [path, done](const json& result, const json& error)
                 {
                     // Leaving before the stream is opened keeps a file already at the path intact
                     // when printing fails.
                     if (!error.is_null() || !result.contains("data"))
                         return done(false);
                     const std::string pdf = FromBase64(result["data"].get<std::string>());
                     // Binary mode stops Windows from expanding newline bytes, which would corrupt
                     // the PDF.
                     std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
                     out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
                     // Closing flushes the buffer, so a late write error shows in the stream state
                     // tested next, as does a failed open.
                     out.close();
                     done(!pdf.empty() && static_cast<bool>(out));
                 });
}

void EngineCapturePreview(const std::shared_ptr<ViewState>& v, bool jpeg,
                          std::function<void(HRESULT, std::string bytes)> done)
{
    engine::Call(v->engine->session, "Page.captureScreenshot", {{"format", jpeg ? "jpeg" : "png"}},
                 [done](const json& result, const json& error)
                 {
                     if (!error.is_null() || !result.contains("data"))
                         return done(E_FAIL, {});
                     // The caller gets the encoded image file's bytes, not pixels.
                     done(S_OK, FromBase64(result["data"].get<std::string>()));
                 });
}

} // namespace wv
