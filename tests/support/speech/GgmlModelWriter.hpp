#pragma once

// The legacy ggml container that whisper.cpp's loaders read: little-endian 32-bit fields, then
// tensors, each as (dimension count, name length, element type, extents, name, data).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace murla::test {

class GgmlModelWriter {
public:
    // ggml's own numbers for the element types the generated models use.
    enum class Type : std::int32_t { f32 = 0, f16 = 1, i32 = 26 };

    // `what` names the model in the error thrown when the file cannot be written.
    GgmlModelWriter(const std::filesystem::path& path, std::string what);

    void i32(std::int32_t value) { raw(&value, sizeof value); }
    void raw(const void* data, std::size_t size);
    // Length-prefixed bytes, as vocabularies are stored.
    void text(std::string_view value);

    // `shape` lists the extents fastest-varying first, as ggml's ne[]; `values` follow that order.
    void tensor(const std::string& name, const std::vector<std::int32_t>& shape, Type type,
                const std::vector<float>& values);
    void zeros(const std::string& name, const std::vector<std::int32_t>& shape, Type type);
    void ones(const std::string& name, std::int32_t size);

    // Throws std::runtime_error when anything could not be written.
    void finish();

    static std::size_t elementCount(const std::vector<std::int32_t>& shape);

private:
    std::ofstream out_;
    std::string what_;
};

} // namespace murla::test
