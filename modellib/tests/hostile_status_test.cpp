// Status files that were damaged or forged: each loads and evaluates to a number, or is
// refused; none passes garbage off as a result, none ends the process.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <modellib/entitymanager.h>

#include "status_fixtures.h"

namespace {

using namespace modellib;
using namespace statusfixtures;

// Every method the loader knows, with networks and both kinds of formula.
const char* const kEveryKindOfModel[] = {"knearest3.txt",     "kriging2.txt", "radbasis1.txt", "userpoly2.txt",
                                         "userprm_v3030.txt", "ffnet2.txt",   "rbfnet1.txt"};

// A property by the child indices that lead to its command and its own index there, so
// that the same property can be found again in a fresh copy of the fixture.
struct PropertyPlace {
    std::vector<size_t> path;
    size_t index;
    std::string name;
    size_t size;
};

void collectNumbers(ICommand* command, std::vector<size_t>& path, std::vector<PropertyPlace>& places) {
    for (size_t p = 0; p < command->getNProperties(); ++p) {
        const IProperty* property = command->getProperty(p);
        if (property->getType() == PT_DOUBLE || property->getType() == PT_VDOUBLE)
            places.push_back({path, p, property->getName(), property->getSize()});
    }
    for (size_t c = 0; c < command->getNCommands(); ++c) {
        path.push_back(c);
        collectNumbers(command->getCommand(c), path, places);
        path.pop_back();
    }
}

IProperty* propertyAt(ICommand* root, const PropertyPlace& place) {
    ICommand* command = root;
    for (size_t c : place.path) command = command->getCommand(c);
    return command->getProperty(place.index);
}

class HostileFiles : public StatusFiles {
protected:
    HostileFiles() { EXPECT_TRUE(table_.start(nullptr)); }

    // Loads the file and evaluates it at a few points. A load that is refused is fine; a
    // model that loads may fail a point, but whatever it reports as computed must be a
    // number. Returns the handle's sign: whether the file loaded.
    bool loadsAndAnswersOnlyNumbers(const std::string& path, const std::string& what) {
        const int handle = table_.load(path.c_str());
        if (handle < 1) return false;
        const int n = table_.getNInputs(handle), m = table_.getNOutputs(handle);
        EXPECT_GE(n, 1) << what;
        EXPECT_GE(m, 1) << what;
        for (double value : {0.0, 0.5, 1.0, 2.5, -3.0}) {
            std::vector<double> x(static_cast<size_t>(n), value), y(static_cast<size_t>(m), 0.0);
            if (!table_.evaluate(handle, x.data(), y.data())) continue;
            for (double v : y) EXPECT_TRUE(std::isfinite(v)) << what << " at " << value << " gave " << v;
        }
        EXPECT_TRUE(table_.free(handle));
        return true;
    }

    DllEntityManager table_;
};

TEST_F(HostileFiles, EveryFixtureLoadsAndComputes) {
    for (const char* name : kEveryKindOfModel) {
        const int handle = table_.load(fixture(name).c_str());
        ASSERT_GE(handle, 1) << name;
        std::vector<double> x(static_cast<size_t>(table_.getNInputs(handle)), 1.0), y(2);
        EXPECT_TRUE(table_.evaluate(handle, x.data(), y.data())) << name;
        table_.free(handle);
    }
}

// Every stored number of every kind of model, in turn, replaced by values that are not
// numbers or that overflow whatever is computed from them.
TEST_F(HostileFiles, NoStoredValueTurnsIntoANonFiniteResult) {
    const double poisons[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), DBL_MAX, -DBL_MAX};
    size_t files = 0;
    for (const char* name : kEveryKindOfModel) {
        CommandPtr original = readFixture(name);
        std::vector<PropertyPlace> places;
        std::vector<size_t> path;
        collectNumbers(original.get(), path, places);
        ASSERT_FALSE(places.empty()) << name;
        for (const PropertyPlace& place : places) {
            std::vector<size_t> elements{0};
            if (place.size > 1) elements.push_back(place.size - 1);
            for (size_t element : elements) {
                for (double poison : poisons) {
                    CommandPtr root(original->clone());
                    ASSERT_TRUE(propertyAt(root.get(), place)->setValue(&poison, element));
                    const std::string what = std::string(name) + " " + place.name + "[" + std::to_string(element) +
                                             "] = " + std::to_string(poison);
                    loadsAndAnswersOnlyNumbers(write("poisoned.rss", root.get()), what);
                    ++files;
                }
            }
        }
    }
    EXPECT_GT(files, 250u);
}

TEST_F(HostileFiles, SampleTablesMustHoldExactlyTheValuesTheirPointsClaim) {
    for (const char* name : {"knearest3.txt", "kriging2.txt", "radbasis1.txt"}) {
        for (int change : {-1, +1, +4}) {
            const std::string path = fixture(name, [&](ICommand* root) {
                ICommand* doe = statusOf(root)->findCommand("DOECONTEXT_DATA", 0, false);
                const IProperty* values = doe->findProperty("values", 0, false);
                const double* old = static_cast<const double*>(values->getValue(0));
                std::vector<double> changed(old, old + values->getSize());
                changed.resize(static_cast<size_t>(static_cast<long>(changed.size()) + change), 0.25);
                replaceProperty(doe, "values", newDoubleSetProperty("values", changed.size(), changed.data()));
            });
            EXPECT_EQ(table_.load(path.c_str()), -2) << name << " with " << change << " values";
        }
    }
}

TEST_F(HostileFiles, AHugeNeighbourCountNeitherAllocatesNorAborts) {
    for (int32_t k : {2147483647, 536870911, 6}) {
        const std::string path = fixture("knearest3.txt", [&](ICommand* root) {
            ICommand* parameters = statusOf(root)->findCommand("PARAMETERS_DATA", 0, false);
            replaceProperty(parameters, "points", newInt32Property("points", k));
        });
        // More neighbours than samples: the model loads and no point can be computed.
        const int handle = table_.load(path.c_str());
        ASSERT_GE(handle, 1) << k;
        double x[3] = {0.5, 0.5, 0.5}, y = 7.0;
        EXPECT_FALSE(table_.evaluate(handle, x, &y)) << k;
        EXPECT_EQ(y, 7.0);
        table_.free(handle);
    }
}

// Models of very many inputs: loading must stay linear in their number.
TEST_F(HostileFiles, ModelsOfFortyThousandInputsLoadWithEveryName) {
    constexpr int kInputs = 40000;
    auto widen = [&](ICommand* root, bool formula) {
        ICommand* status = statusOf(root);
        ICommand* info = status->findCommand("MODEL_INFO", 0, false);
        while (ICommand* input = info->findCommand("INPUT_CREATE", 0, false)) {
            info->removeCommand(input);
            delete input;
        }
        std::string expression = "prm(0)";
        for (int i = 0; i < kInputs; ++i) {
            const std::string name = std::string("x").append(std::to_string(i));
            ICommand* input = newCommand("INPUT_CREATE", "Double");
            input->addProperty(newStringProperty("name", name.c_str()));
            info->addCommand(input);
            expression.append("+kv('").append(name).append("')");
        }
        for (ICommand* command : {status, info})
            replaceProperty(command, "nInputs", newInt32Property("nInputs", kInputs));
        if (formula) {
            replaceProperty(info, "expression", newStringProperty("expression", expression.c_str()));
            return;
        }
        // Three samples: every input 0, 1 and 2, with outputs 10, 20, 30.
        std::vector<double> values;
        for (int point = 0; point < 3; ++point) {
            values.insert(values.end(), kInputs, point);
            values.push_back(10.0 * (point + 1));
        }
        ICommand* doe = status->findCommand("DOECONTEXT_DATA", 0, false);
        replaceProperty(doe, "npoints", newInt32Property("npoints", 3));
        replaceProperty(doe, "values", newDoubleSetProperty("values", values.size(), values.data()));
    };
    const std::string nearest = fixture("knearest3.txt", [&](ICommand* root) { widen(root, false); });
    const std::string sum = fixture("userpoly2.txt", [&](ICommand* root) {
        widen(root, true);
        // prm(0) only: the other parameters of the fixture are not in this formula.
        ICommand* parameters = statusOf(root)->findCommand("PARAMETERS_DATA", 0, false);
        removeCommand(parameters, "PARAMETER", 2);
        removeCommand(parameters, "PARAMETER", 1);
    });

    std::vector<double> x(kInputs, 1.0);
    double y = 0.0;
    const int knearest = table_.load(nearest.c_str());
    ASSERT_GE(knearest, 1);
    EXPECT_STREQ(table_.getInputName(knearest, kInputs - 1), "x39999");
    EXPECT_TRUE(table_.evaluate(knearest, x.data(), &y));
    EXPECT_EQ(y, 20.0);

    const int formula = table_.load(sum.c_str());
    ASSERT_GE(formula, 1);
    EXPECT_EQ(table_.getNInputs(formula), kInputs);
    EXPECT_STREQ(table_.getInputName(formula, 0), "x0");
    EXPECT_TRUE(table_.evaluate(formula, x.data(), &y));
    EXPECT_EQ(y, kInputs + 0.5);
}

}  // namespace
