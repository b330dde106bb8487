#include "app/run/mat_file.h"

#include <cstring>

#include "app/common/error.h"

namespace qelsim::run {

MatVar matDoubles(const std::string& name, std::span<const double> values, size_t rows, size_t cols) {
    size_t dims[2] = {rows, cols};
    // matio copies the data it is given.
    return MatVar(Mat_VarCreate(name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(values.data()), 0));
}

MatVar matScalar(const std::string& name, double value) { return matDoubles(name, std::span<const double>(&value, 1), 1, 1); }

MatVar matText(const std::string& name, const std::string& text) {
    size_t dims[2] = {1, text.size()};
    return MatVar(Mat_VarCreate(name.c_str(), MAT_C_CHAR, MAT_T_UINT8, 2, dims, const_cast<char*>(text.data()), 0));
}

size_t matElementBytes(matio_classes classType) {
    switch (classType) {
        case MAT_C_DOUBLE:
        case MAT_C_INT64:
        case MAT_C_UINT64: return 8;
        case MAT_C_SINGLE:
        case MAT_C_INT32:
        case MAT_C_UINT32: return 4;
        case MAT_C_INT16:
        case MAT_C_UINT16: return 2;
        case MAT_C_INT8:
        case MAT_C_UINT8:
        case MAT_C_CHAR: return 1;
        default: return 0;
    }
}

namespace {

matio_types dataTypeOf(matio_classes classType) {
    switch (classType) {
        case MAT_C_DOUBLE: return MAT_T_DOUBLE;
        case MAT_C_SINGLE: return MAT_T_SINGLE;
        case MAT_C_INT8: return MAT_T_INT8;
        case MAT_C_UINT8: return MAT_T_UINT8;
        case MAT_C_INT16: return MAT_T_INT16;
        case MAT_C_UINT16: return MAT_T_UINT16;
        case MAT_C_INT32: return MAT_T_INT32;
        case MAT_C_UINT32: return MAT_T_UINT32;
        case MAT_C_INT64: return MAT_T_INT64;
        case MAT_C_UINT64: return MAT_T_UINT64;
        case MAT_C_CHAR: return MAT_T_UINT8;
        default: return MAT_T_UNKNOWN;
    }
}

}  // namespace

MatVar matRaw(const std::string& name, matio_classes classType, std::span<const uint8_t> bytes, size_t rows, size_t cols) {
    size_t dims[2] = {rows, cols};
    return MatVar(Mat_VarCreate(name.c_str(), classType, dataTypeOf(classType), 2, dims, const_cast<uint8_t*>(bytes.data()), 0));
}

MatVar matStruct(const std::string& name, std::vector<MatStructField> fields) {
    std::vector<const char*> names;
    for (const MatStructField& field : fields) names.push_back(field.name.c_str());
    size_t dims[2] = {1, 1};
    MatVar result(Mat_VarCreateStruct(name.c_str(), 2, dims, names.data(), static_cast<unsigned>(names.size())));
    for (MatStructField& field : fields) {
        Mat_VarSetStructFieldByName(result.get(), field.name.c_str(), 0, field.value.release());
    }
    return result;
}

MatVar matCell(const std::string& name, std::vector<MatVar> elements) {
    size_t dims[2] = {1, elements.size()};
    MatVar result(Mat_VarCreate(name.c_str(), MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0));
    for (size_t i = 0; i < elements.size(); ++i) Mat_VarSetCell(result.get(), static_cast<int>(i), elements[i].release());
    return result;
}

MatWriter::MatWriter(const AtomicFile& file, bool compress, const char* header)
    : file_(file.target()), compression_(compress ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE) {
    mat_ = Mat_CreateVer(file.path().c_str(), header, MAT_FT_MAT5);
    if (mat_ == nullptr) throw Error(file_.string(), "cannot create the MAT file");
}

MatWriter::~MatWriter() {
    if (mat_ != nullptr) Mat_Close(mat_);
}

void MatWriter::write(MatVar variable) {
    if (!variable || Mat_VarWrite(mat_, variable.get(), compression_) != 0) {
        throw Error(file_.string(), "cannot write variable to the MAT file");
    }
}

void MatWriter::close() {
    const int status = Mat_Close(mat_);
    mat_ = nullptr;
    if (status != 0) throw Error(file_.string(), "cannot finish the MAT file");
}

namespace {

// MAT 5 data types and array classes, as numbered in the file.
enum : uint32_t { kInt8 = 1, kUint8, kInt16, kUint16, kInt32, kUint32, kSingle, kDouble = 9, kInt64 = 12, kUint64, kMatrix, kUtf8 = 16 };
enum : uint32_t { kCellClass = 1, kStructClass = 2, kCharClass = 4, kDoubleClass = 6, kUint64Class = 15 };
constexpr uint32_t kComplexFlag = 0x800;
constexpr int kMaxNesting = 64;

struct LayoutProblem {
    std::string what;
};

struct Element {
    uint32_t type;
    size_t data;   // offset of the first byte of data
    size_t size;   // bytes of data
    size_t end;    // offset after the element and its padding
};

class LayoutChecker {
public:
    explicit LayoutChecker(std::string_view bytes) : bytes_(bytes) {}

    void checkFile() {
        constexpr size_t kHeaderBytes = 128;
        if (bytes_.size() < kHeaderBytes) fail(0, "shorter than a MAT header");
        if (bytes_.substr(126, 2) != "IM" || bytes_[124] != 0 || bytes_[125] != 1) fail(124, "not a little-endian MAT 5 file");
        for (size_t at = kHeaderBytes; at < bytes_.size();) {
            const Element variable = element(at, bytes_.size());
            if (variable.type != kMatrix) fail(at, "a variable that is not an uncompressed array");
            matrix(variable, 0);
            at = variable.end;
        }
    }

private:
    [[noreturn]] void fail(size_t at, const std::string& what) const { throw LayoutProblem{"byte " + std::to_string(at) + ": " + what}; }

    uint32_t word(size_t at) const {
        uint32_t value = 0;
        std::memcpy(&value, bytes_.data() + at, sizeof value);
        return value;
    }

    // The element whose tag starts at `at`, which must end by `limit`.
    Element element(size_t at, size_t limit) const {
        if (limit < at || limit - at < 8) fail(at, "an element cut short");
        const uint32_t first = word(at);
        if ((first >> 16) != 0) {   // small element: type, size and up to 4 bytes of data in 8
            if ((first >> 16) > 4) fail(at, "a small element of more than 4 bytes");
            return {first & 0xffff, at + 4, first >> 16, at + 8};
        }
        const size_t size = word(at + 4);
        const size_t padded = (size + 7) / 8 * 8;
        if (padded > limit - at - 8) fail(at, "an element longer than what holds it");
        return {first, at + 8, size, at + 8 + padded};
    }

    Element element(size_t at, size_t limit, uint32_t type, const char* what) const {
        const Element result = element(at, limit);
        if (result.type != type) fail(at, std::string("expected ") + what);
        return result;
    }

    void matrix(const Element& array, int depth) const {
        if (depth > kMaxNesting) fail(array.data, "arrays nested too deep");
        if (array.size == 0) return;   // an empty array
        const size_t end = array.data + array.size;
        const Element flags = element(array.data, end, kUint32, "array flags");
        if (flags.size != 8) fail(array.data, "array flags of the wrong size");
        const uint32_t arrayClass = word(flags.data) & 0xff;
        if ((word(flags.data) & kComplexFlag) != 0) fail(array.data, "a complex array");
        const Element dims = element(flags.end, end, kInt32, "dimensions");
        if (dims.size < 8 || dims.size % 4 != 0) fail(flags.end, "dimensions of the wrong size");
        size_t count = 1;
        for (size_t d = dims.data; d < dims.data + dims.size; d += 4) {
            const uint32_t length = word(d);
            if (length > static_cast<uint32_t>(INT32_MAX)) fail(d, "a negative dimension");
            // No array can hold more elements than the file has bytes.
            if (length != 0 && count > bytes_.size() / length) fail(d, "dimensions larger than the file");
            count *= length;
        }
        const Element name = element(dims.end, end, kInt8, "an array name");
        size_t at = name.end;
        if (arrayClass == kCellClass || arrayClass == kStructClass) {
            size_t members = count;
            if (arrayClass == kStructClass) {
                const Element nameLength = element(at, end, kInt32, "the field name length");
                if (nameLength.size != 4 || word(nameLength.data) == 0 || word(nameLength.data) > 64) fail(at, "a bad field name length");
                const Element fieldNames = element(nameLength.end, end, kInt8, "field names");
                if (fieldNames.size % word(nameLength.data) != 0) fail(nameLength.end, "field names of the wrong size");
                const size_t fields = fieldNames.size / word(nameLength.data);
                if (fields != 0 && members > bytes_.size() / fields) fail(nameLength.end, "more fields than the file holds");
                members *= fields;
                at = fieldNames.end;
            }
            // Every member is an element of 8 bytes at least.
            if (members > (end - at) / 8) fail(at, "fewer members than the dimensions say");
            for (size_t m = 0; m < members; ++m) {
                const Element member = element(at, end, kMatrix, "an array");
                matrix(member, depth + 1);
                at = member.end;
            }
        } else if (arrayClass == kCharClass || (arrayClass >= kDoubleClass && arrayClass <= kUint64Class)) {
            static constexpr uint32_t kTypeOfClass[] = {kDouble, kSingle, kInt8, kUint8, kInt16, kUint16, kInt32, kUint32, kInt64, kUint64};
            static constexpr size_t kBytesOfType[] = {1, 1, 2, 2, 4, 4, 4, 0, 8, 0, 0, 8, 8, 0, 0, 1};   // by type, from 1
            const uint32_t type = arrayClass == kCharClass ? kUtf8 : kTypeOfClass[arrayClass - kDoubleClass];
            const Element values = element(at, end, type, "data of the array's class");
            if (values.size / kBytesOfType[type - 1] != count || values.size % kBytesOfType[type - 1] != 0) {
                fail(at, "data of another size than the dimensions say");
            }
            at = values.end;
        } else {
            fail(array.data, "an array of an unsupported class");
        }
        if (at != end) fail(at, "bytes left over in an array");
    }

    std::string_view bytes_;
};

}  // namespace

std::string matLayoutProblem(std::string_view bytes) {
    try {
        LayoutChecker(bytes).checkFile();
    } catch (const LayoutProblem& problem) {
        return problem.what;
    }
    return {};
}

MatReader::MatReader(const std::filesystem::path& file) : file_(file) {
    mat_ = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
    if (mat_ == nullptr) throw Error(file.string(), "cannot open it as a MAT file");
}

MatReader::~MatReader() {
    if (mat_ != nullptr) Mat_Close(mat_);
}

MatVar MatReader::read(const std::string& name) { return MatVar(Mat_VarRead(mat_, name.c_str())); }

}  // namespace qelsim::run
