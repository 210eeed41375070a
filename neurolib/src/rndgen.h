#pragma once

#include <cstdint>
#include <random>

namespace mtr {

// A source of random numbers.
class IRndGen {
public:
    virtual ~IRndGen() = default;
    virtual void seed(uint32_t value) = 0;
    virtual uint32_t nextUInt32() = 0;
    virtual uint64_t nextInRange(uint64_t high, uint64_t low) = 0;
    virtual uint32_t nextInt31() = 0;
    // [0, 1) with 53 random bits.
    virtual double nextDouble() = 0;
};

}  // namespace mtr

// The 32-bit Mersenne Twister; unseeded it behaves as seeded with 5489.
class RndGen : public virtual mtr::IRndGen {
public:
    void seed(uint32_t value) override { engine_.seed(value); }
    uint32_t nextUInt32() override { return static_cast<uint32_t>(engine_()); }
    uint64_t nextInRange(uint64_t high, uint64_t low) override;
    uint32_t nextInt31() override { return nextUInt32() >> 1; }
    double nextDouble() override;

private:
    std::mt19937 engine_;
};
