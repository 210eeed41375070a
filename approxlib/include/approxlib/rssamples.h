#pragma once

#include <cmath>
#include <cstring>
#include <utility>

#include <approxlib/rspsrf.h>

// The sample table a surface keeps: one row per point, inputs then outputs. Defined here
// in full because the model library keeps the samples of its network surfaces the same way
// and in the same status-command layout.
class RsSamples : public virtual kvRss::ISamples {
public:
    RsSamples(mtr::Full<double> data, size_t nInputs, size_t nOutputs)
        : nInputs_(nInputs), nOutputs_(nOutputs), data_(std::move(data)) {}

    size_t getNInputs() const override { return nInputs_; }
    size_t getNOutputs() const override { return nOutputs_; }
    size_t getNPoints() const override { return data_.rows(); }

    bool getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const override {
        const size_t points = data_.rows();
        if (first > points || count > points - first || which > 2) return false;
        const size_t firstColumn = which == 2 ? nInputs_ : 0;
        const size_t columns = which == 0 ? data_.cols() : which == 1 ? nInputs_ : nOutputs_;
        if (firstColumn + columns > data_.cols()) return false;
        if (!out.resize(count, columns)) return false;
        for (size_t r = 0; r < count; ++r)
            for (size_t c = 0; c < columns; ++c) out(r, c) = data_(first + r, firstColumn + c);
        return true;
    }

    // Adds the points to the DOECONTEXT_DATA child of a status command (created when
    // missing): INT npoints and VDOUBLE values, row by row. Null samples write no points.
    static void save(ICommand* status, const kvRss::ISamples* samples) {
        ICommand* doe = status->findCommand("DOECONTEXT_DATA", 0, false);
        if (!doe) {
            doe = newCommand("DOECONTEXT_DATA", nullptr);
            status->addCommand(doe);
        }
        mtr::Full<double> all;
        const bool fetched = samples && samples->getPoints(all, 0, samples->getNPoints(), 0);
        const size_t points = fetched ? all.rows() : 0;
        doe->addProperty(newInt32Property("npoints", static_cast<int32_t>(points)));
        doe->addProperty(newDoubleSetProperty("values", points ? all.size() : 0, points ? all.data() : nullptr));
    }

    // The points stored in a status command for a surface of that shape, or null when the
    // command has no DOECONTEXT_DATA child or its content does not add up.
    static RsSamples* load(const ICommand* status, size_t nInputs, size_t nOutputs) {
        const ICommand* doe = status ? status->findCommand("DOECONTEXT_DATA", 0, false) : nullptr;
        if (!doe) return nullptr;
        const IProperty* npoints = doe->findProperty("npoints", 0, false);
        if (!npoints || npoints->getType() != PT_INT) return nullptr;
        const int32_t points = *static_cast<const int32_t*>(npoints->getValue(0));
        if (points < 0) return nullptr;
        const size_t columns = nInputs + nOutputs;
        const size_t needed = static_cast<size_t>(points) * columns;

        const IProperty* values = doe->findProperty("values", 0, false);
        // The values must be exactly the table the points and the shape claim: fewer would be
        // read past their end, more mean the file was not written for this surface.
        const size_t stored = values && values->getType() == PT_VDOUBLE ? values->getSize() : 0;
        if (stored != needed) return nullptr;
        const double* numbers = needed > 0 ? static_cast<const double*>(values->getValue(0)) : nullptr;
        // Every value a surface evaluates from must be a number.
        for (size_t i = 0; i < needed; ++i)
            if (!std::isfinite(numbers[i])) return nullptr;

        mtr::Full<double> data(static_cast<size_t>(points), columns);
        if (data.rows() != static_cast<size_t>(points)) return nullptr;  // could not allocate
        if (needed > 0) std::memcpy(data.data(), numbers, needed * sizeof(double));
        return new RsSamples(std::move(data), nInputs, nOutputs);
    }

private:
    size_t nInputs_;
    size_t nOutputs_;
    mtr::Full<double> data_;
};
