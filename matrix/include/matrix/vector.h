#pragma once
// Contiguous vector of trivially copyable elements. The block comes from realloc so that a
// resize can grow or shrink it in place; it always holds at least one element so that an
// empty vector still owns a valid block.

#include "matrix/report.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace mtr {

template <class T>
class Vector {
    static_assert(std::is_trivially_copyable_v<T>, "mtr::Vector holds plain numbers only");

public:
    Vector() : data_(allocate(nullptr, 1)), size_(0) {}

    // Elements are left uninitialised: callers fill them.
    explicit Vector(std::size_t n) : data_(allocate(nullptr, n)), size_(data_ ? n : 0) {}

    Vector(const Vector& other) : data_(allocate(nullptr, other.size_)), size_(0) {
        if (data_ != nullptr) {
            copyElements(data_, other.data_, other.size_);
            size_ = other.size_;
        }
    }

    Vector(Vector&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }

    Vector& operator=(const Vector& other) {
        if (this != &other) {
            T* block = allocate(nullptr, other.size_);
            if (block == nullptr) return *this;
            copyElements(block, other.data_, other.size_);
            std::free(data_);
            data_ = block;
            size_ = other.size_;
        }
        return *this;
    }

    Vector& operator=(Vector&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    virtual ~Vector() { std::free(data_); }

    std::size_t size() const noexcept { return size_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }

    T& operator[](std::size_t k) noexcept { return data_[k]; }
    const T& operator[](std::size_t k) const noexcept { return data_[k]; }
    T& operator()(std::size_t k) noexcept { return data_[k]; }
    const T& operator()(std::size_t k) const noexcept { return data_[k]; }

    // New elements (index >= old size) become zero; existing ones keep their values. On an
    // allocation failure the vector is left exactly as it was and false is returned.
    bool resize(std::size_t n) {
        T* block = allocate(data_, n);
        if (block == nullptr) return false;
        data_ = block;
        for (std::size_t k = size_; k < n; ++k) data_[k] = T(0);
        size_ = n;
        return true;
    }

protected:
    // Reallocates `block` to max(n, 1) elements. A count whose byte size does not fit the
    // address space is refused before the allocator sees it.
    static T* allocate(T* block, std::size_t n) {
        if (n == 0) n = 1;
        if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) {
            report(ALLOCATION_FAILED, ERROR, "mtr::Vector", "Vector()");
            return nullptr;
        }
        void* p = std::realloc(block, n * sizeof(T));
        if (p == nullptr) report(ALLOCATION_FAILED, ERROR, "mtr::Vector", "Vector()");
        return static_cast<T*>(p);
    }

    static void copyElements(T* to, const T* from, std::size_t n) noexcept {
        if (n != 0) std::memcpy(to, from, n * sizeof(T));
    }

    T* data_;
    std::size_t size_;
};

}  // namespace mtr
