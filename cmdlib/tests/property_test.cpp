/*
 * Tests the property factories and the IProperty accessors. A factory returns a property that the
 * test takes over in a unique_ptr. getValue(i) gives a pointer to element i, or null out of range.
 * setValue(p, i) copies from p and reports whether it could. Scalars hold one element; sets hold
 * count elements stored side by side. Strings and bools have their own rules for absent values and
 * stray bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <cmdlib/command.h>

namespace {

using PropertyPtr = std::unique_ptr<IProperty>;

// Dereferences the element pointer as a T, so T must match the property's type and i must be in
// range, because getValue returns null otherwise.
template <typename T>
T valueAt(const IProperty& p, size_t i) {
    return *static_cast<const T*>(p.getValue(i));
}

// The numeric codes 0 to 9 are pinned because files store the type as this number.
TEST(Property, FactoriesGiveTheTypeCodesThatFilesStore) {
    const bool bools[] = {true};
    const int32_t ints[] = {1};
    const int64_t longs[] = {1};
    const double doubles[] = {1};
    const char* strings[] = {"s"};
    struct Case {
        IProperty* property;
        PropertyType type;
        uint32_t code;
    } cases[] = {
        {newDoubleProperty("d", 1.5), PT_DOUBLE, 0},
        {newInt32Property("i", -4), PT_INT, 1},
        {newStringProperty("s", "text"), PT_STRING, 2},
        {newBoolProperty("b", true), PT_BOOL, 3},
        {newDoubleSetProperty("vd", 1, doubles), PT_VDOUBLE, 4},
        {newInt32SetProperty("vi", 1, ints), PT_VINT, 5},
        {newStringSetProperty("vs", 1, strings), PT_VSTRING, 6},
        {newBoolSetProperty("vb", 1, bools), PT_VBOOL, 7},
        {newInt64Property("l", int64_t{1} << 40), PT_LONG, 8},
        {newInt64SetProperty("vl", 1, longs), PT_VLONG, 9},
    };
    for (auto& c : cases) {
        // Takes ownership of the raw pointer the factory returned, one per iteration.
        PropertyPtr p(c.property);
        EXPECT_EQ(p->getType(), c.type) << p->getName();
        EXPECT_EQ(static_cast<uint32_t>(p->getType()), c.code) << p->getName();
        EXPECT_EQ(p->getSize(), 1u);
        EXPECT_NE(p->getValue(0), nullptr);
        EXPECT_EQ(p->getValue(1), nullptr) << p->getName();
        // Even scalars refuse index 1, and a null source is refused at index 0.
        EXPECT_FALSE(p->setValue(p->getValue(0), 1)) << p->getName();
        EXPECT_FALSE(p->setValue(nullptr, 0)) << p->getName();
        PropertyPtr copy(p->clone());
        EXPECT_EQ(copy->getType(), p->getType());
        EXPECT_STREQ(copy->getName(), p->getName());
    }
}

TEST(Property, ScalarsReadAndWriteTheirValue) {
    PropertyPtr d(newDoubleProperty(nullptr, 2.5));
    // A null name becomes an empty text, not a null pointer.
    EXPECT_STREQ(d->getName(), "");
    EXPECT_EQ(valueAt<double>(*d, 0), 2.5);
    const double seven = 7;
    EXPECT_TRUE(d->setValue(&seven, 0));
    EXPECT_EQ(valueAt<double>(*d, 0), 7.0);

    PropertyPtr l(newInt64Property("l", -(int64_t{1} << 50)));
    EXPECT_EQ(valueAt<int64_t>(*l, 0), -(int64_t{1} << 50));

    PropertyPtr s(newStringProperty("s", nullptr));
    // A null string value reads back as "".
    EXPECT_STREQ(static_cast<const char*>(s->getValue(0)), "");
    // For strings, setValue takes the text itself rather than a pointer to a stored value.
    EXPECT_TRUE(s->setValue("replaced", 0));
    EXPECT_STREQ(static_cast<const char*>(s->getValue(0)), "replaced");

    PropertyPtr b(newBoolProperty("b", false));
    const unsigned char stray = 0x7f;  // any non-zero byte reads as true
    EXPECT_TRUE(b->setValue(&stray, 0));
    EXPECT_TRUE(valueAt<bool>(*b, 0));
}

// getValue(0) points at the first of the contiguous elements, so all[2] is the third value.
TEST(Property, SetsAreContiguousAndBoundsChecked) {
    const int32_t values[] = {10, 20, 30};
    PropertyPtr p(newInt32SetProperty("v", 3, values));
    EXPECT_EQ(p->getSize(), 3u);
    const auto* all = static_cast<const int32_t*>(p->getValue(0));
    EXPECT_EQ(all[0], 10);
    EXPECT_EQ(all[2], 30);
    EXPECT_EQ(p->getValue(3), nullptr);
    const int32_t changed = -1;
    EXPECT_TRUE(p->setValue(&changed, 2));
    EXPECT_FALSE(p->setValue(&changed, 3));
    EXPECT_EQ(valueAt<int32_t>(*p, 2), -1);

    // The clone owns its own elements: it keeps the changed value after the original is destroyed.
    PropertyPtr copy(p->clone());
    p.reset();
    EXPECT_EQ(valueAt<int32_t>(*copy, 2), -1);

    // With null data, each of the 4 elements starts at zero.
    PropertyPtr zeroed(newDoubleSetProperty("z", 4, nullptr));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(valueAt<double>(*zeroed, i), 0.0);
    // With a count of 0, even index 0 is out of range.
    PropertyPtr empty(newInt64SetProperty("e", 0, nullptr));
    EXPECT_EQ(empty->getSize(), 0u);
    EXPECT_EQ(empty->getValue(0), nullptr);
}

// Each string is copied when the set is built. A null element stays absent until setValue fills
// it.
TEST(Property, StringSetsHoldCopiesOrAbsentElements) {
    char first[] = "a";
    const char* values[] = {first, nullptr, "c"};
    PropertyPtr p(newStringSetProperty("names", 3, values));
    first[0] = 'z';  // the property kept its own copy
    EXPECT_EQ(p->getSize(), 3u);
    EXPECT_STREQ(static_cast<const char*>(p->getValue(0)), "a");
    EXPECT_EQ(p->getValue(1), nullptr);
    EXPECT_STREQ(static_cast<const char*>(p->getValue(2)), "c");
    EXPECT_TRUE(p->setValue("b", 1));
    EXPECT_STREQ(static_cast<const char*>(p->getValue(1)), "b");
    EXPECT_FALSE(p->setValue("d", 3));

    PropertyPtr copy(p->clone());
    p.reset();
    EXPECT_STREQ(static_cast<const char*>(copy->getValue(1)), "b");

    // A null array gives elements that are all absent.
    PropertyPtr absent(newStringSetProperty("none", 2, nullptr));
    EXPECT_EQ(absent->getValue(0), nullptr);
    EXPECT_EQ(absent->getValue(1), nullptr);
}

// Bytes 2 and 0xff are stored and read back as plain true, the same as 1.
TEST(Property, BoolSetsNormaliseStrayBytes) {
    const unsigned char bytes[] = {0, 1, 2, 0xff};
    PropertyPtr p(newBoolSetProperty("flags", 4, reinterpret_cast<const bool*>(bytes)));
    EXPECT_FALSE(valueAt<bool>(*p, 0));
    EXPECT_TRUE(valueAt<bool>(*p, 1));
    EXPECT_TRUE(valueAt<bool>(*p, 2));
    EXPECT_TRUE(valueAt<bool>(*p, 3));
}

}  // namespace
