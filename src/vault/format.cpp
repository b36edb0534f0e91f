#include "vault/format.h"

#include "core/secret.h"
#include "vault/wipe.h"

#include <cstdio>

namespace app
{

namespace
{

// The bytes at p (at most `left`) that one step of writing takes: a whole
// valid UTF-8 sequence (`valid` set), or else the longest start of one that
// could still have become valid, at least one byte, which is written as one
// U+FFFD, as the JSON library's own writer replaces it.
std::size_t SequenceAt(const unsigned char* p, std::size_t left, bool& valid)
{
    valid = false;
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0)
        return 1;
    for (std::size_t i = 1; i < length; ++i)
    {
        if (i >= left || p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF))
            return i;
    }
    valid = true;
    return length;
}

void AppendString(std::string& out, const std::string& s)
{
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;)
    {
        const unsigned char c = p[i];
        if (c >= 0x80)
        {
            bool valid = false;
            const std::size_t length = SequenceAt(p + i, n - i, valid);
            if (valid)
                out.append(s, i, length);
            else
                out.append("\xEF\xBF\xBD");
            i += length;
            continue;
        }
        ++i;
        switch (c)
        {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out.append(escaped);
            }
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// Builds the logins of the top-level array as the parser reports it. Only
// objects that are elements of the array become items; within them only
// scalar members at their own level count, and a later member of the same
// name decides, as it would in a parsed tree.
class Reader : public nlohmann::json_sax<json>
{
  public:
    explicit Reader(std::vector<Item>& items) : items_(items) {}

    bool null() { return Scalar(); }
    bool boolean(bool value)
    {
        if (InItem() && field_ == Field::kAgent)
            item_.agent = value;
        return Scalar();
    }
    bool number_integer(json::number_integer_t value)
    {
        SetTime(value);
        return Scalar();
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        SetTime(static_cast<std::int64_t>(value));
        return Scalar();
    }
    bool number_float(json::number_float_t, const std::string&) { return Scalar(); }
    bool string(std::string& value)
    {
        if (InItem())
        {
            if (field_ == Field::kPassword)
            {
                item_.password = value;
                WipeText(value); // the parser's own copy
            }
            else if (std::string* text = Text())
                *text = std::move(value);
        }
        return Scalar();
    }
    bool binary(json::binary_t&) { return Scalar(); }

    bool start_object(std::size_t)
    {
        if (depth_ == 0)
            return false; // not an array
        if (depth_ == 1)
        {
            item_ = Item{};
            inObject_ = true;
        }
        ++depth_;
        return true;
    }
    bool end_object()
    {
        --depth_;
        if (depth_ == 1 && inObject_)
        {
            items_.push_back(std::move(item_));
            inObject_ = false;
        }
        return true;
    }
    bool start_array(std::size_t)
    {
        if (depth_ == 0)
            array_ = true;
        ++depth_;
        return true;
    }
    bool end_array()
    {
        --depth_;
        return true;
    }
    bool key(std::string& name)
    {
        if (!InItem())
            return true;
        field_ = FieldOf(name);
        // A later member of the same name replaces the earlier one.
        switch (field_)
        {
        case Field::kAgent:
            item_.agent = false;
            break;
        case Field::kUpdated:
            item_.updated = 0;
            break;
        case Field::kUsed:
            item_.used = 0;
            break;
        case Field::kPassword:
            item_.password.clear();
            break;
        default:
            if (std::string* text = Text())
                WipeText(*text);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool array() const { return array_; }

  private:
    enum class Field
    {
        kOther,
        kAgent,
        kId,
        kOrigin,
        kPassword,
        kUpdated,
        kUsed,
        kUsername,
    };

    static Field FieldOf(const std::string& name)
    {
        static const std::pair<const char*, Field> kFields[] = {
            {"agent", Field::kAgent},       {"id", Field::kId},           {"origin", Field::kOrigin},
            {"password", Field::kPassword}, {"updated", Field::kUpdated}, {"used", Field::kUsed},
            {"username", Field::kUsername},
        };
        for (const auto& [text, field] : kFields)
            if (name == text)
                return field;
        return Field::kOther;
    }

    // A member value directly inside an element object.
    bool InItem() const { return inObject_ && depth_ == 2; }
    bool Scalar() const { return depth_ > 0; } // a bare scalar is no array

    std::string* Text()
    {
        switch (field_)
        {
        case Field::kId:
            return &item_.id;
        case Field::kOrigin:
            return &item_.origin;
        case Field::kUsername:
            return &item_.username;
        default:
            return nullptr;
        }
    }

    void SetTime(std::int64_t value)
    {
        if (!InItem())
            return;
        if (field_ == Field::kUpdated)
            item_.updated = value;
        else if (field_ == Field::kUsed)
            item_.used = value;
    }

    std::vector<Item>& items_;
    Item item_;
    Field field_ = Field::kOther;
    int depth_ = 0;
    bool inObject_ = false;
    bool array_ = false;
};

std::size_t Bound(const std::string& s)
{
    return 6 * s.size() + 2; // every byte escaped as \u00XX at worst
}

} // namespace

std::string VaultText(const std::vector<Item>& items)
{
    const std::size_t count = std::min(items.size(), kMaxItems);
    std::size_t capacity = 2;
    for (std::size_t i = 0; i < count; ++i)
        capacity += Bound(items[i].id) + Bound(items[i].origin) + Bound(items[i].password.str()) +
                    Bound(items[i].username) + 128;
    std::string out;
    // One buffer for the whole text: growing it would free copies of the
    // passwords that nobody zeroes.
    out.reserve(capacity);
    out.push_back('[');
    for (std::size_t i = 0; i < count; ++i)
    {
        const Item& item = items[i];
        if (i)
            out.push_back(',');
        out.append(item.agent ? "{\"agent\":true,\"id\":" : "{\"id\":");
        AppendString(out, item.id);
        out.append(",\"origin\":");
        AppendString(out, item.origin);
        out.append(",\"password\":");
        AppendString(out, item.password.str());
        out.append(",\"updated\":").append(std::to_string(item.updated));
        if (item.used != 0)
            out.append(",\"used\":").append(std::to_string(item.used));
        out.append(",\"username\":");
        AppendString(out, item.username);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

bool IsUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;)
    {
        if (p[i] < 0x80)
        {
            ++i;
            continue;
        }
        bool valid = false;
        i += SequenceAt(p + i, n - i, valid);
        if (!valid)
            return false;
    }
    return true;
}

bool ReadVaultText(const std::string& text, std::vector<Item>& items)
{
    std::vector<Item> read;
    Reader reader(read);
    if (!SaxParseSecret(text, reader) || !reader.array())
        return false;
    items = std::move(read);
    return true;
}

} // namespace app
