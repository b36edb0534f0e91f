// Generates the simple PDF documents the worker's tests and the benchmark read:
// one uncompressed content stream per page, ASCII lines as literal strings and
// everything else as UTF-16BE hex strings, a classic cross-reference table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/app.h"

namespace zt
{

struct PdfOptions
{
    bool encrypted = false;  // the trailer names an /Encrypt dictionary
    bool hexAll = false;     // every line as a UTF-16BE hex string
};

inline std::string PdfLiteral(const std::string& line)
{
    std::string out = "(";
    for (char c : line)
    {
        if (c == '(' || c == ')' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + ")";
}

inline std::string PdfHex(const std::string& utf8)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out = "<FEFF";
    for (wchar_t u : app::W(utf8))
    {
        const unsigned v = static_cast<unsigned>(u) & 0xFFFF;
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(digits[(v >> shift) & 0xF]);
    }
    return out + ">";
}

// pages: the text of each page, lines separated by "\n"; an empty text gives a
// page that draws without any text (a scanned page).
inline std::string MakePdf(const std::vector<std::string>& pages, PdfOptions options = {})
{
    std::vector<std::string> objects;  // object i + 1
    const int n = static_cast<int>(pages.size());
    // 1 catalog, 2 page tree, 3 font, then per page: page object, content stream.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < n; ++i)
    {
        std::string content;
        if (pages[i].empty())
            content = "q 612 0 0 792 0 0 cm 0.5 g 0 0 1 1 re f Q\n";
        else
        {
            content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
            size_t start = 0;
            bool first = true;
            while (start <= pages[i].size())
            {
                size_t end = pages[i].find('\n', start);
                if (end == std::string::npos)
                    end = pages[i].size();
                const std::string line = pages[i].substr(start, end - start);
                bool ascii = !options.hexAll;
                for (unsigned char c : line)
                    ascii = ascii && c >= 0x20 && c < 0x7F;
                content += (first ? "" : "T* ") + (ascii ? PdfLiteral(line) : PdfHex(line)) + " Tj\n";
                first = false;
                start = end + 1;
            }
            content += "ET\n";
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents " +
                          std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    if (options.encrypted)
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");

    std::string file = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = file.size();
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t off : offsets)
    {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        file += line;
    }
    file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
    if (options.encrypted)
        file += " /Encrypt " + std::to_string(objects.size()) + " 0 R";
    file += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return file;
}

}  // namespace zt
