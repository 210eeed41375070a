#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kvbase/asciicase.h>
#include <neurolib/table.h>
#include <oslib/sync.h>

// Read side of one column.
class ITabColumn {
public:
    virtual ~ITabColumn() = default;
    virtual const char* getName() const = 0;
    virtual int getKind() const = 0;
    virtual size_t getNValues() const = 0;
    // Null past the end; for string columns the string itself (null when absent).
    virtual const void* getValue(size_t row) const = 0;
    virtual void printValue(std::ostream& out, size_t row) const = 0;
    virtual kvAnn::IAttachment* getAttachment() const = 0;
};

// Write side of one column: it takes only values of its own kind.
class IDynTabColumn : public virtual ITabColumn {
public:
    // False when the property is not of the column's kind.
    virtual bool append(const IProperty& value) = 0;
    virtual void appendEmpty() = 0;
    virtual void clear() = 0;
    virtual void setAttachment(kvAnn::IAttachment* attachment) = 0;
};

// Cells as printed tables show them: numbers by default stream formatting, an absent
// string as "(null)".
void printCell(std::ostream& out, int16_t value);
void printCell(std::ostream& out, int32_t value);
void printCell(std::ostream& out, double value);
void printCell(std::ostream& out, const std::optional<std::string>& value);

// A column of values of type T.
template <typename T>
class TmplTabColumn : public virtual IDynTabColumn {
public:
    TmplTabColumn(const char* name, int kind) : name_(name ? name : ""), kind_(kind) {}
    const char* getName() const override { return name_.c_str(); }
    int getKind() const override { return kind_; }
    size_t getNValues() const override { return values_.size(); }
    const void* getValue(size_t row) const override { return row < values_.size() ? &values_[row] : nullptr; }
    void printValue(std::ostream& out, size_t row) const override {
        if (row < values_.size()) printCell(out, values_[row]);
    }
    kvAnn::IAttachment* getAttachment() const override { return attachment_.get(); }
    void appendEmpty() override { values_.push_back(T{}); }
    void clear() override { values_.clear(); }
    void setAttachment(kvAnn::IAttachment* attachment) override { attachment_.reset(attachment); }

protected:
    std::string name_;
    int kind_;
    std::vector<T> values_;
    std::unique_ptr<kvAnn::IAttachment> attachment_;
};

class BoolTabColumn : public TmplTabColumn<int16_t> {
public:
    explicit BoolTabColumn(const char* name) : TmplTabColumn(name, kvAnn::COLUMN_BOOL) {}
    bool append(const IProperty& value) override;
};

class IntTabColumn : public TmplTabColumn<int32_t> {
public:
    explicit IntTabColumn(const char* name) : TmplTabColumn(name, kvAnn::COLUMN_INTEGER) {}
    bool append(const IProperty& value) override;
};

class DoubleTabColumn : public TmplTabColumn<double> {
public:
    explicit DoubleTabColumn(const char* name) : TmplTabColumn(name, kvAnn::COLUMN_DOUBLE) {}
    bool append(const IProperty& value) override;
};

// Values are owned copies; an absent string is kept as absent.
class StringTabColumn : public TmplTabColumn<std::optional<std::string>> {
public:
    explicit StringTabColumn(const char* name) : TmplTabColumn(name, kvAnn::COLUMN_STRING) {}
    const void* getValue(size_t row) const override;
    void appendEmpty() override { values_.emplace_back(std::string()); }
    bool append(const IProperty& value) override;
};

// A column store guarded by a recursive mutex: a host thread may read while a training
// run writes, and may hold the lock across several reads.
class StdResTable : public virtual kvAnn::IResTable {
public:
    // Every STRING property of the definition adds a column named like the property, of the
    // kind its value names ("BOOL", "INTEGER", "DOUBLE", anything else a string column).
    StdResTable(const char* name, const ICommand* columns);
    ~StdResTable() override;
    StdResTable(const StdResTable&) = delete;
    StdResTable& operator=(const StdResTable&) = delete;

    const char* getName() const override { return name_ ? name_->c_str() : nullptr; }
    kvAnn::IAttachment* getAttachment() const override { return attachment_.get(); }
    kvAnn::IAttachment* getColumnAttachment(size_t column) const override;
    size_t getNColumns() const override;
    size_t getNRows() const override;
    const char* getColumnName(size_t column) const override;
    int getColumnType(size_t column) const override;
    bool getBool(size_t row, size_t column) const override;
    int32_t getInt(size_t row, size_t column) const override;
    double getDouble(size_t row, size_t column) const override;
    const void* getCell(size_t row, size_t column) const override;
    std::ostream& printColumns(std::ostream& out, size_t count, const size_t* columns, bool header, char separator,
                               char lineEnd, size_t maxRows) const override;
    std::ostream& print(std::ostream& out, char separator, char lineEnd, size_t maxRows) const override;

    bool setAttachment(kvAnn::IAttachment* attachment) override;
    bool setColumnAttachment(size_t column, kvAnn::IAttachment* attachment) override;
    bool addRow(ICommand* row, bool strict) override;
    uint32_t getRowCount() const override;
    void lock() override;
    void unlock() override;
    void flush() override {}

private:
    // Holds the table mutex for one scope.
    class Guard {
    public:
        explicit Guard(const StdResTable& table) : table_(table) { table_.lockConst(); }
        ~Guard() { table_.unlockConst(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const StdResTable& table_;
    };

    void lockConst() const;
    void unlockConst() const;
    void addColumn(const char* name, const char* typeWord);
    IDynTabColumn* column(size_t index) const;
    size_t rowsUnlocked() const;

    uint32_t rowCount_ = 0;
    std::optional<std::string> name_;
    std::unique_ptr<kvAnn::IAttachment> attachment_;
    std::vector<std::unique_ptr<IDynTabColumn>> columns_;
    std::map<std::string, size_t, kv::AsciiCaseLess> index_;
    kvHandle mutex_;
};
