#pragma once

#include <approxlib/rspsrf.h>

// The sample table a surface keeps: one row per point, inputs then outputs.
class RsSamples : public virtual kvRss::ISamples {
public:
    // The matrix is copied.
    RsSamples(const mtr::Full<double>& data, size_t nInputs, size_t nOutputs);

    size_t getNInputs() const override { return nInputs_; }
    size_t getNOutputs() const override { return nOutputs_; }
    size_t getNPoints() const override { return data_.rows(); }
    bool getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const override;

    // Adds the points to the DOECONTEXT_DATA child of a status command (created when
    // missing): INT npoints and VDOUBLE values, row by row. Null samples write no points.
    static void save(ICommand* status, const kvRss::ISamples* samples);

    // The points stored in a status command for a surface of that shape, or null when the
    // command has no DOECONTEXT_DATA child or its content does not add up.
    static RsSamples* load(const ICommand* status, size_t nInputs, size_t nOutputs);

private:
    size_t nInputs_;
    size_t nOutputs_;
    mtr::Full<double> data_;
};
