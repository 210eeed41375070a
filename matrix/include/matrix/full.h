#pragma once
// Dense two-dimensional matrix, row-major: element (i, j) is data[i * cols + j]. A 1 x 1
// matrix acts as a scalar in +=, -= and * (the expression language relies on it: its
// constants are 1 x 1 matrices).

#include "matrix/kernels.h"
#include "matrix/vector.h"

#include <algorithm>
#include <cstddef>

namespace mtr {

template <class T>
class Full : public Vector<T> {
    using Base = Vector<T>;

public:
    Full() : Base(), rows_(0), cols_(0) {}

    // Elements are left uninitialised: callers fill them.
    Full(std::size_t rows, std::size_t cols) : Base(checkedCount(rows, cols)), rows_(0), cols_(0) {
        if (this->data_ != nullptr) rows_ = rows, cols_ = cols;
    }

    Full(std::size_t rows, std::size_t cols, T value) : Full(rows, cols) {
        std::fill(this->data_, this->data_ + this->size_, value);
    }

    Full(const Full& other) : Base(other), rows_(0), cols_(0) {
        if (this->size_ == other.size_) rows_ = other.rows_, cols_ = other.cols_;
    }

    // Only the Vector part moves first; the shape is read from `other` afterwards.
    Full(Full&& other) noexcept : Base(static_cast<Base&&>(other)), rows_(other.rows_), cols_(other.cols_) {
        other.rows_ = other.cols_ = 0;
    }

    // On an allocation failure the target keeps its old contents and shape.
    Full& operator=(const Full& other) {
        if (this != &other) {
            T* block = Base::allocate(nullptr, other.size_);
            if (block == nullptr) return *this;
            Base::copyElements(block, other.data_, other.size_);
            std::free(this->data_);
            this->data_ = block;
            this->size_ = other.size_;
            rows_ = other.rows_;
            cols_ = other.cols_;
        }
        return *this;
    }

    Full& operator=(Full&& other) noexcept {
        if (this != &other) {
            Base::operator=(static_cast<Base&&>(other));
            rows_ = other.rows_;
            cols_ = other.cols_;
            other.rows_ = other.cols_ = 0;
        }
        return *this;
    }

    ~Full() override = default;

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }

    T& operator()(std::size_t i, std::size_t j) noexcept { return this->data_[i * cols_ + j]; }
    const T& operator()(std::size_t i, std::size_t j) const noexcept { return this->data_[i * cols_ + j]; }

    bool isScalar() const noexcept { return rows_ == 1 && cols_ == 1; }

    // New shape without keeping or initialising any element; the caller rewrites them all.
    bool resize(std::size_t rows, std::size_t cols) {
        T* block = Base::allocate(this->data_, checkedCount(rows, cols));
        if (block == nullptr) return false;
        this->data_ = block;
        this->size_ = rows * cols;
        rows_ = rows;
        cols_ = cols;
        return true;
    }

    // New shape keeping element (i, j) where it survives; new elements are zero. With an
    // unchanged element count only the dimensions change (row-major order is kept). Returns
    // false, leaving the matrix unchanged, only when the block cannot grow.
    bool reshape(std::size_t rows, std::size_t cols) {
        if (rows == rows_ && cols == cols_) return true;
        const std::size_t n = checkedCount(rows, cols);
        if (n == this->size_) {
            rows_ = rows, cols_ = cols;
            return true;
        }
        const std::size_t oldSize = this->size_, c0 = cols_;
        if (n > oldSize && !Base::resize(n)) return false;
        T* b = this->data_;
        if (cols != c0) {
            const std::size_t keepRows = std::min(rows, rows_), keepCols = std::min(cols, c0);
            if (cols > c0) {
                // Rows move towards the end: last row first, last element first.
                for (std::size_t i = keepRows; i-- > 0;) {
                    for (std::size_t j = keepCols; j-- > 0;) b[i * cols + j] = b[i * c0 + j];
                    for (std::size_t j = keepCols; j < cols; ++j) b[i * cols + j] = T(0);
                }
            } else {
                for (std::size_t i = 1; i < keepRows; ++i)
                    for (std::size_t j = 0; j < keepCols; ++j) b[i * cols + j] = b[i * c0 + j];
            }
            for (std::size_t k = keepRows * cols; k < n; ++k) b[k] = T(0);
        }
        if (n < oldSize) {
            // Shrinking in place cannot lose data; a refusal only leaves the block larger.
            if (T* block = Base::allocate(this->data_, n)) this->data_ = block;
            this->size_ = n;
        }
        rows_ = rows, cols_ = cols;
        return true;
    }

    Full& transpose() {
        if (rows_ == 1 || cols_ == 1) {
            std::swap(rows_, cols_);
        } else if (rows_ == cols_) {
            const std::size_t n = rows_;
            constexpr std::size_t B = 32;
            T* a = this->data_;
            for (std::size_t i0 = 0; i0 < n; i0 += B)
                for (std::size_t j0 = i0; j0 < n; j0 += B)
                    for (std::size_t i = i0; i < std::min(i0 + B, n); ++i)
                        for (std::size_t j = std::max(j0, i + 1); j < std::min(j0 + B, n); ++j)
                            std::swap(a[i * n + j], a[j * n + i]);
        } else {
            Full t(cols_, rows_);
            if (t.data_ == nullptr) return *this;
            const T* a = this->data_;
            constexpr std::size_t B = 32;
            for (std::size_t i0 = 0; i0 < rows_; i0 += B)
                for (std::size_t j0 = 0; j0 < cols_; j0 += B)
                    for (std::size_t i = i0; i < std::min(i0 + B, rows_); ++i)
                        for (std::size_t j = j0; j < std::min(j0 + B, cols_); ++j)
                            t.data_[j * rows_ + i] = a[i * cols_ + j];
            *this = std::move(t);
        }
        return *this;
    }

    // Scalar rule: a 1 x 1 left operand takes the shape of the right one. Element-wise
    // operands must hold the same number of elements; anything else is reported (code 4)
    // and leaves the left operand unchanged instead of reading past a block.
    Full& operator+=(const Full& b) {
        if (isScalar()) {
            const T a = (*this)(0, 0);
            if (this != &b) *this = b;
            for (std::size_t k = 0; k < this->size_; ++k) this->data_[k] += a;
        } else if (b.isScalar()) {
            const T s = b(0, 0);
            for (std::size_t k = 0; k < this->size_; ++k) this->data_[k] += s;
        } else if (b.size_ == this->size_) {
            for (std::size_t k = 0; k < this->size_; ++k) this->data_[k] += b.data_[k];
        } else {
            report(WRONG_DIMENSIONS, ERROR, "mtr::Full", "operator +=");
        }
        return *this;
    }

    Full& operator-=(const Full& b) {
        if (isScalar()) {
            const T a = (*this)(0, 0);
            if (this != &b) *this = b;
            for (std::size_t k = 0; k < this->size_; ++k) this->data_[k] = this->data_[k] * T(-1) + a;
        } else if (b.isScalar()) {
            const T s = b(0, 0);
            for (std::size_t k = 0; k < this->size_; ++k) this->data_[k] -= s;
        } else if (b.size_ == this->size_) {
            for (std::size_t k = 0; k < this->size_; ++k) this->data_[k] -= b.data_[k];
        } else {
            report(WRONG_DIMENSIONS, ERROR, "mtr::Full", "operator -=");
        }
        return *this;
    }

    Full operator+(const Full& b) const {
        Full r(*this);
        r += b;
        return r;
    }

    Full operator-(const Full& b) const {
        Full r(*this);
        r -= b;
        return r;
    }

    Full operator*(T s) const {
        Full r(*this);
        for (std::size_t k = 0; k < r.size_; ++k) r.data_[k] *= s;
        return r;
    }

    // Matrix product, or scaling when either operand is 1 x 1. Inner dimensions that do not
    // match are reported (code 4) and give an empty matrix.
    Full operator*(const Full& b) const {
        if (isScalar()) return b * (*this)(0, 0);
        if (b.isScalar()) return *this * b(0, 0);
        if (cols_ != b.rows_) {
            report(WRONG_DIMENSIONS, ERROR, "mtr::Full", "operator * ");
            return Full();
        }
        const std::size_t m = rows_, n = b.cols_, k = cols_;
        Full r(m, n);
        if (r.data_ == nullptr) return r;
        if constexpr (std::is_same_v<T, double>) {
            // Wide products go through the blocked kernel; thin ones (few result columns) are
            // already unit-stride with one cached column of B.
            if (n >= 8 && m >= 8 && static_cast<double>(m) * n * k >= 32768.0) {
                std::fill(r.data_, r.data_ + r.size_, 0.0);
                if (!detail::gemm(m, n, k, 1.0, this->data_, k, b.data_, n, r.data_, n))
                    report(ALLOCATION_FAILED, FATAL_ERROR, "mtr::Full - caching", "operator * ");
                return r;
            }
        }
        T* cache = static_cast<T*>(std::malloc(std::max<std::size_t>(k, 1) * sizeof(T)));
        if (cache == nullptr) {
            report(ALLOCATION_FAILED, FATAL_ERROR, "mtr::Full - caching", "operator * ");
            std::fill(r.data_, r.data_ + r.size_, T(0));
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t p = 0; p < k; ++p)
                    for (std::size_t j = 0; j < n; ++j)
                        r.data_[i * n + j] += this->data_[i * k + p] * b.data_[p * n + j];
            return r;
        }
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t p = 0; p < k; ++p) cache[p] = b.data_[p * n + j];
            for (std::size_t i = 0; i < m; ++i) {
                const T* ai = this->data_ + i * k;
                T s = T(0);
                for (std::size_t p = 0; p < k; ++p) s += ai[p] * cache[p];
                r.data_[i * n + j] = s;
            }
        }
        std::free(cache);
        return r;
    }

private:
    // rows * cols, or a count no allocator can satisfy when the product overflows.
    static std::size_t checkedCount(std::size_t rows, std::size_t cols) noexcept {
        if (cols != 0 && rows > SIZE_MAX / cols) return SIZE_MAX;
        return rows * cols;
    }

    std::size_t rows_;
    std::size_t cols_;
};

}  // namespace mtr
