#include "runtime/qen/const_json.hpp"

#include "runtime/qen/rapidjson.ipp"

namespace qen {

namespace {

using member = rapidjson::Value::Member;

const rapidjson::Value& null_value() {
    static const rapidjson::Value value;
    return value;
}

// Forwards the reader's events to the document and stops the parse when the nesting grows past
// the limit, so that no later recursive walk (writing, comparing, converting) can exhaust the
// stack.
template <class Handler>
class depth_limited_handler {
public:
    explicit depth_limited_handler(Handler& target) : target_(target) {}

    bool Null() { return target_.Null(); }
    bool Bool(bool b) { return target_.Bool(b); }
    bool Int(int i) { return target_.Int(i); }
    bool Uint(unsigned u) { return target_.Uint(u); }
    bool Int64(std::int64_t i) { return target_.Int64(i); }
    bool Uint64(std::uint64_t u) { return target_.Uint64(u); }
    bool Double(double d) { return target_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return target_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return target_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return target_.Key(s, n, copy); }
    bool StartObject() { return ++depth_ <= const_json::max_depth && target_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth_;
        return target_.EndObject(n);
    }
    bool StartArray() { return ++depth_ <= const_json::max_depth && target_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return target_.EndArray(n);
    }

private:
    Handler& target_;
    int depth_ = 0;
};

// Builds the parsed value in the document's allocator on a stack of its own. The document's own
// reading handler is not used: its internal stack (as the reader's) starts as a null pointer that
// the first push offsets, which is undefined behaviour in this RapidJSON release.
class value_builder {
public:
    explicit value_builder(rapidjson::Document::AllocatorType& allocator) : allocator_(allocator) {}

    bool Null() { return push_(rapidjson::Value()); }
    bool Bool(bool b) { return push_(rapidjson::Value(b)); }
    bool Int(int i) { return push_(rapidjson::Value(i)); }
    bool Uint(unsigned u) { return push_(rapidjson::Value(u)); }
    bool Int64(std::int64_t i) { return push_(rapidjson::Value(i)); }
    bool Uint64(std::uint64_t u) { return push_(rapidjson::Value(u)); }
    bool Double(double d) { return push_(rapidjson::Value(d)); }
    // The text is the parse buffer's: always copied.
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return push_(rapidjson::Value(s, n, allocator_)); }
    bool String(const char* s, rapidjson::SizeType n, bool) { return push_(rapidjson::Value(s, n, allocator_)); }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return push_(rapidjson::Value(s, n, allocator_)); }
    bool StartObject() { return true; }
    bool EndObject(rapidjson::SizeType members) {
        rapidjson::Value object(rapidjson::kObjectType);
        const std::size_t first = stack_.size() - 2 * std::size_t{members};
        for (std::size_t i = first; i < stack_.size(); i += 2) {
            object.AddMember(stack_[i], stack_[i + 1], allocator_);
        }
        stack_.resize(first);
        return push_(std::move(object));
    }
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType elements) {
        rapidjson::Value array(rapidjson::kArrayType);
        array.Reserve(elements, allocator_);
        const std::size_t first = stack_.size() - elements;
        for (std::size_t i = first; i < stack_.size(); ++i) {
            array.PushBack(stack_[i], allocator_);
        }
        stack_.resize(first);
        return push_(std::move(array));
    }

    // The value parsed; valid once a parse succeeded.
    rapidjson::Value& result() { return stack_.back(); }

private:
    bool push_(rapidjson::Value value) {
        stack_.push_back(std::move(value));
        return true;
    }

    rapidjson::Document::AllocatorType& allocator_;
    std::vector<rapidjson::Value> stack_;
};

bool is_json_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[noreturn]] void wrong_type(const const_json& value, std::string_view expected) {
    throw exception("Expected a JSON {}, got {}.", expected, value.to_string());
}

bool numbers_equal(const rapidjson::Value& a, const rapidjson::Value& b) {
    if (a.IsDouble() || b.IsDouble()) {
        return a.GetDouble() == b.GetDouble();
    }
    if (a.IsInt64() && b.IsInt64()) {
        return a.GetInt64() == b.GetInt64();
    }
    return a.IsUint64() && b.IsUint64() && a.GetUint64() == b.GetUint64();
}

bool structurally_equal(const rapidjson::Value& a, const rapidjson::Value& b) {
    if (a.GetType() != b.GetType()) {
        return false;
    }
    switch (a.GetType()) {
    case rapidjson::kNullType:
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return true;
    case rapidjson::kNumberType:
        return numbers_equal(a, b);
    case rapidjson::kStringType:
        return a.GetStringLength() == b.GetStringLength() &&
               std::equal(a.GetString(), a.GetString() + a.GetStringLength(), b.GetString());
    case rapidjson::kArrayType: {
        if (a.Size() != b.Size()) {
            return false;
        }
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            if (!structurally_equal(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    case rapidjson::kObjectType: {
        if (a.MemberCount() != b.MemberCount()) {
            return false;
        }
        // Members in the same order compare pairwise. This also makes an object with a repeated
        // name (which parsing keeps) equal to itself, where looking names up would compare the
        // second member with the first.
        bool same_order = true;
        for (auto x = a.MemberBegin(), y = b.MemberBegin(); x != a.MemberEnd(); ++x, ++y) {
            if (x->name != y->name) {
                same_order = false;
                break;
            }
            if (!structurally_equal(x->value, y->value)) {
                return false;
            }
        }
        if (same_order) {
            return true;
        }
        for (const auto& m : a.GetObject()) {
            const auto found = b.FindMember(m.name);
            if (found == b.MemberEnd() || !structurally_equal(m.value, found->value)) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

// A boolean against a number: true equals 1 and false equals 0, whatever the number's form.
bool bool_number_equal(const rapidjson::Value& boolean, const rapidjson::Value& number) {
    const bool truth = boolean.IsTrue();
    if (number.IsDouble()) {
        return number.GetDouble() == (truth ? 1.0 : 0.0);
    }
    if (number.IsInt64()) {
        return number.GetInt64() == (truth ? 1 : 0);
    }
    return number.GetUint64() == (truth ? 1u : 0u);
}

}  // namespace

const_json const_json::parse(std::string_view text) {
    // A byte-order mark is skipped byte by byte, each byte only when present.
    for (const char mark : {'\xEF', '\xBB', '\xBF'}) {
        if (!text.empty() && text.front() == mark) {
            text.remove_prefix(1);
        }
    }
    auto document = std::make_shared<rapidjson::Document>(rapidjson::kObjectType);
    // Parsed in place from a copy: strings decode into the copy and the recursive reader keeps no
    // stack, so no RapidJSON stack is ever grown (see value_builder). The nesting limit bounds
    // the recursion.
    std::string buffer(text);
    rapidjson::InsituStringStream stream(buffer.data());
    value_builder builder(document->GetAllocator());
    depth_limited_handler<value_builder> handler(builder);
    rapidjson::Reader reader;
    if (reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag>(stream, handler).IsError()) {
        throw exception("Failed to parse JSON");
    }
    static_cast<rapidjson::Value&>(*document) = builder.result();
    // Only whitespace may follow the value; a NUL byte does not end the text.
    for (std::size_t i = stream.Tell(); i < text.size(); ++i) {
        if (!is_json_whitespace(text[i])) {
            throw exception("Failed to parse JSON");
        }
    }
    return {std::move(document), nullptr};
}

const_json const_json::from_string(const char* data, std::size_t size) {
    auto document = std::make_shared<rapidjson::Document>();
    if (data == nullptr) {
        size = 0;
        data = "";
    }
    if (size > std::numeric_limits<rapidjson::SizeType>::max()) {
        throw exception("A JSON string holds at most {} bytes, not {}.", std::numeric_limits<rapidjson::SizeType>::max(),
                        size);
    }
    document->SetString(data, static_cast<rapidjson::SizeType>(size), document->GetAllocator());
    return {std::move(document), nullptr};
}

const_json const_json::from_array(const std::vector<const_json>& values) {
    auto document = std::make_shared<rapidjson::Document>(rapidjson::kArrayType);
    auto& allocator = document->GetAllocator();
    document->Reserve(static_cast<rapidjson::SizeType>(values.size()), allocator);
    for (const auto& value : values) {
        document->PushBack(rapidjson::Value(value.rapid_value(), allocator), allocator);
    }
    return {std::move(document), nullptr};
}

const rapidjson::Value& const_json::rapid_value() const noexcept {
    if (value_ != nullptr) {
        return *value_;
    }
    if (document_) {
        return *document_;
    }
    return null_value();
}

bool const_json::is_null() const noexcept {
    return rapid_value().IsNull();
}
bool const_json::is_bool() const noexcept {
    return rapid_value().IsBool();
}
bool const_json::is_number() const noexcept {
    return rapid_value().IsNumber();
}
bool const_json::is_integer() const noexcept {
    return rapid_value().IsNumber() && !rapid_value().IsDouble();
}
bool const_json::is_int64() const noexcept {
    return rapid_value().IsInt64();
}
bool const_json::is_string() const noexcept {
    return rapid_value().IsString();
}
bool const_json::is_array() const noexcept {
    return rapid_value().IsArray();
}
bool const_json::is_object() const noexcept {
    return rapid_value().IsObject();
}

bool const_json::as_bool() const {
    if (!is_bool()) {
        wrong_type(*this, "boolean");
    }
    return rapid_value().GetBool();
}

std::int64_t const_json::as_int64() const {
    if (!rapid_value().IsInt64()) {
        wrong_type(*this, "signed 64-bit integer");
    }
    return rapid_value().GetInt64();
}

std::uint64_t const_json::as_uint64() const {
    if (!rapid_value().IsUint64()) {
        wrong_type(*this, "unsigned 64-bit integer");
    }
    return rapid_value().GetUint64();
}

double const_json::as_double() const {
    if (!is_number()) {
        wrong_type(*this, "number");
    }
    return rapid_value().GetDouble();
}

std::string_view const_json::as_string() const {
    if (!is_string()) {
        wrong_type(*this, "string");
    }
    return {rapid_value().GetString(), rapid_value().GetStringLength()};
}

std::vector<std::int64_t> const_json::as_int64_vector() const {
    std::vector<std::int64_t> out;
    if (is_array()) {
        out.reserve(size());
        for (auto it = array_begin(); it != array_end(); ++it) {
            out.push_back((*it).as_int64());
        }
    }
    return out;
}

std::size_t const_json::size() const noexcept {
    const auto& v = rapid_value();
    return v.IsArray() ? v.Size() : v.IsObject() ? v.MemberCount() : 0;
}

const_json const_json::operator[](std::size_t index) const {
    if (!is_array()) {
        wrong_type(*this, "array");
    }
    if (index >= size()) {
        throw exception("JSON array index {} is past its {} elements.", index, size());
    }
    return {document_, &rapid_value()[static_cast<rapidjson::SizeType>(index)]};
}

const_json::member_iterator const_json::begin() const noexcept {
    const auto& v = rapid_value();
    if (!v.IsObject() || v.MemberCount() == 0) {
        return end();
    }
    return {&*v.MemberBegin(), document_};
}

const_json::member_iterator const_json::end() const noexcept {
    const auto& v = rapid_value();
    if (!v.IsObject() || v.MemberCount() == 0) {
        return {nullptr, document_};
    }
    return {&*v.MemberBegin() + v.MemberCount(), document_};
}

const_json::member_iterator const_json::find(std::string_view key) const noexcept {
    const auto& v = rapid_value();
    if (v.IsObject()) {
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
            if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == key) {
                return {&*it, document_};
            }
        }
    }
    return end();
}

bool const_json::contains(std::string_view key) const noexcept {
    return find(key) != end();
}

const_json const_json::at(std::string_view key) const {
    const auto it = find(key);
    if (it == end()) {
        throw exception("Key not found");
    }
    return it.value();
}

const_json::array_iterator const_json::array_begin() const noexcept {
    const auto& v = rapid_value();
    return {v.IsArray() ? v.Begin() : nullptr, document_};
}

const_json::array_iterator const_json::array_end() const noexcept {
    const auto& v = rapid_value();
    return {v.IsArray() ? v.End() : nullptr, document_};
}

std::string const_json::to_string() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    rapid_value().Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

const_json const_json::array_iterator::operator[](difference_type n) const noexcept {
    return {document_, position_ + n};
}

const_json::array_iterator& const_json::array_iterator::operator++() noexcept {
    ++position_;
    return *this;
}

const_json::array_iterator& const_json::array_iterator::operator--() noexcept {
    --position_;
    return *this;
}

const_json::array_iterator& const_json::array_iterator::operator+=(difference_type n) noexcept {
    position_ += n;
    return *this;
}

const_json::array_iterator::difference_type operator-(const const_json::array_iterator& a,
                                                      const const_json::array_iterator& b) noexcept {
    return a.position_ - b.position_;
}

const_json::member_iterator::value_type const_json::member_iterator::operator*() const noexcept {
    return {name(), value()};
}

std::string_view const_json::member_iterator::name() const noexcept {
    const auto* m = static_cast<const member*>(position_);
    return {m->name.GetString(), m->name.GetStringLength()};
}

const_json const_json::member_iterator::value() const noexcept {
    return {document_, &static_cast<const member*>(position_)->value};
}

const_json::member_iterator& const_json::member_iterator::operator++() noexcept {
    position_ = static_cast<const member*>(position_) + 1;
    return *this;
}

bool json_values_equal(const const_json& left, const const_json& right) {
    const auto& a = left.rapid_value();
    const auto& b = right.rapid_value();
    if (a.IsBool() && b.IsNumber()) {
        return bool_number_equal(a, b);
    }
    if (b.IsBool() && a.IsNumber()) {
        return bool_number_equal(b, a);
    }
    return structurally_equal(a, b);
}

}  // namespace qen
