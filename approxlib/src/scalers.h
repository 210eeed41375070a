#pragma once

#include <approxlib/rspsrf.h>

// Maps each column linearly from [MIN, MAX] onto [0, 1].
class LinScaler : public virtual kvRss::IScaler {
public:
    explicit LinScaler(size_t n);
    bool set(const char* name, const mtr::Vector<double>& values) override;
    bool get(const char* name, mtr::Vector<double>& values) const override;
    bool scale(mtr::Full<double>& m) const override;
    bool unscale(mtr::Full<double>& m) const override;

private:
    mtr::Vector<double> min_;
    mtr::Vector<double> max_;
};

// Standardises each column: (value - MEAN) / STD.
class StdScaler : public virtual kvRss::IScaler {
public:
    explicit StdScaler(size_t n);
    bool set(const char* name, const mtr::Vector<double>& values) override;
    bool get(const char* name, mtr::Vector<double>& values) const override;
    bool scale(mtr::Full<double>& m) const override;
    bool unscale(mtr::Full<double>& m) const override;

private:
    mtr::Vector<double> mean_;
    mtr::Vector<double> std_;
};
