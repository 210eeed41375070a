#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include <cmdlib/command.h>

// Result tables: typed, named columns filled row by row while a network trains and read
// back by the host afterwards, possibly from another thread.
namespace kvAnn {

// Whatever a client hangs on a table or a column; the table deletes it.
class IAttachment {
public:
    virtual ~IAttachment() = default;
};

// Kind codes of columns.
enum ColumnKind : int {
    COLUMN_NONE = 0,
    COLUMN_BOOL = 1,
    COLUMN_INTEGER = 2,
    COLUMN_DOUBLE = 3,
    COLUMN_STRING = 4,
};

// Reading a table. Every operation but the first two holds the table lock while it runs.
class IImmTable {
public:
    virtual ~IImmTable() = default;
    virtual const char* getName() const = 0;
    virtual IAttachment* getAttachment() const = 0;
    // Null also for a column that does not exist.
    virtual IAttachment* getColumnAttachment(size_t column) const = 0;
    virtual size_t getNColumns() const = 0;
    // The longest column's length.
    virtual size_t getNRows() const = 0;
    virtual const char* getColumnName(size_t column) const = 0;
    // COLUMN_NONE for a column that does not exist.
    virtual int getColumnType(size_t column) const = 0;
    // Missing cells give false, -1, not-a-number and null.
    virtual bool getBool(size_t row, size_t column) const = 0;
    virtual int32_t getInt(size_t row, size_t column) const = 0;
    virtual double getDouble(size_t row, size_t column) const = 0;
    // The stored value (for string columns the string itself).
    virtual const void* getCell(size_t row, size_t column) const = 0;
    // The selected columns in the given order, optionally under a header of their names; at
    // most maxRows rows when 0 < maxRows.
    virtual std::ostream& printColumns(std::ostream& out, size_t count, const size_t* columns, bool header,
                                       char separator, char lineEnd, size_t maxRows) const = 0;
    virtual std::ostream& print(std::ostream& out, char separator, char lineEnd, size_t maxRows) const = 0;
};

// Writing a table.
class IResTable : public virtual IImmTable {
public:
    // The previous attachment is deleted.
    virtual bool setAttachment(IAttachment* attachment) = 0;
    virtual bool setColumnAttachment(size_t column, IAttachment* attachment) = 0;
    // Appends the row's properties to the columns they name; columns the row leaves empty
    // get their kind's empty value. Strict rows must name existing columns only.
    virtual bool addRow(ICommand* row, bool strict) = 0;
    virtual uint32_t getRowCount() const = 0;
    // A reader that wants several cells of one consistent state holds the lock around them.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void flush() = 0;
};

}  // namespace kvAnn
