/*
 * Writes a model file piece by piece: the caller puts out header fields and texts, then tensors,
 * each with its own small header, and calls finish last. Write errors are not checked on the way,
 * since a failed stream stays failed; finish reports them. The name given as what_ goes into the
 * error messages.
 */
#include "support/speech/GgmlModelWriter.hpp"

#include <stdexcept>

namespace murla::test {

namespace {

// IEEE half precision of the few small whole numbers the models use.
std::uint16_t half(float value) {
    // Zero has no leading one bit, so the scaling loop below would never end on it.
    if (value == 0) {
        return 0;
    }
    const bool negative = value < 0;
    float magnitude = negative ? -value : value;
    int exponent = 0;
    while (magnitude >= 2) {
        magnitude /= 2;
        ++exponent;
    }
    while (magnitude < 1) {
        magnitude *= 2;
        --exponent;
    }
    // 3 becomes 1.5 with exponent 1, so the mantissa is 512 and the result 0x4200. Fractions
    // beyond ten bits are cut off, and exponents outside -14 to 15 do not fit.
    const auto mantissa = static_cast<std::uint16_t>((magnitude - 1) * 1024);
    return static_cast<std::uint16_t>((negative ? 0x8000 : 0) | ((exponent + 15) << 10) | mantissa);
}

} // namespace

GgmlModelWriter::GgmlModelWriter(const std::filesystem::path& path, std::string what)
    : out_(path, std::ios::binary), what_(std::move(what)) {
    if (!out_) {
        throw std::runtime_error("could not write the " + what_);
    }
}

void GgmlModelWriter::raw(const void* data, std::size_t size) {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void GgmlModelWriter::text(std::string_view value) {
    i32(static_cast<std::int32_t>(value.size()));
    raw(value.data(), value.size());
}

std::size_t GgmlModelWriter::elementCount(const std::vector<std::int32_t>& shape) {
    // Starting at 1 makes an empty shape count as a single value.
    std::size_t count = 1;
    for (std::int32_t extent : shape) {
        count *= static_cast<std::size_t>(extent);
    }
    return count;
}

void GgmlModelWriter::tensor(const std::string& name, const std::vector<std::int32_t>& shape,
                             Type type, const std::vector<float>& values) {
    // Checked before the first byte goes out, because a reader finds the next tensor by the size
    // the shape implies.
    if (values.size() != elementCount(shape)) {
        throw std::logic_error("tensor " + name + " has the wrong number of values");
    }
    // The fixed order is dimension count, name length, type, extents, name, data. The enumerator's
    // number itself lands in the file.
    i32(static_cast<std::int32_t>(shape.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(static_cast<std::int32_t>(type));
    for (std::int32_t extent : shape) {
        i32(extent);
    }
    raw(name.data(), name.size());
    switch (type) {
    case Type::f16: {
        std::vector<std::uint16_t> halves(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            halves[i] = half(values[i]);
        }
        raw(halves.data(), halves.size() * sizeof(std::uint16_t));
        break;
    }
    case Type::f32:
        raw(values.data(), values.size() * sizeof(float));
        break;
    case Type::i32: {
        std::vector<std::int32_t> integers(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The cast drops a fraction, so the values should be whole numbers.
            integers[i] = static_cast<std::int32_t>(values[i]);
        }
        raw(integers.data(), integers.size() * sizeof(std::int32_t));
        break;
    }
    }
}

void GgmlModelWriter::zeros(const std::string& name, const std::vector<std::int32_t>& shape,
                            Type type) {
    tensor(name, shape, type, std::vector<float>(elementCount(shape), 0.0F));
}

void GgmlModelWriter::ones(const std::string& name, std::int32_t size) {
    tensor(name, {size}, Type::f32, std::vector<float>(static_cast<std::size_t>(size), 1.0F));
}

void GgmlModelWriter::finish() {
    // Pushes out buffered bytes first, so that a full disk shows here and not unseen in the
    // destructor.
    out_.flush();
    if (!out_) {
        throw std::runtime_error("could not write the " + what_);
    }
}

} // namespace murla::test
