/*
 * Implements a result table that stores its data column by column behind one mutex. The
 * constructor builds typed columns from a definition command. addRow appends a value for each
 * property whose name matches a column, then pads every column up to the new row count. Public
 * readers lock through Guard and then use column and rowsUnlocked, which assume the lock is
 * already held. Typed getters return a sentinel when the column kind does not match, and printing
 * writes delimited text with an optional header and row limit.
 */
#include "restable.h"

#include <limits>
#include <ostream>

#include <cmdlib/typedread.h>

// Bool columns hold int16_t, so their cells print as 1 or 0.
void printCell(std::ostream& out, int16_t value) { out << value; }
void printCell(std::ostream& out, int32_t value) { out << value; }
void printCell(std::ostream& out, double value) { out << value; }
void printCell(std::ostream& out, const std::optional<std::string>& value) {
    out << (value ? value->c_str() : "(null)");
}

bool BoolTabColumn::append(const IProperty& value) {
    // A property of another type is refused, and the cell stays unfilled until addRow pads it.
    if (value.getType() != PT_BOOL) return false;
    // Stored as 1 or 0 in an int16_t.
    values_.push_back(cmd::valueOf<bool>(&value) ? 1 : 0);
    return true;
}

bool IntTabColumn::append(const IProperty& value) {
    if (value.getType() != PT_INT) return false;
    values_.push_back(cmd::valueOf<int32_t>(&value));
    return true;
}

bool DoubleTabColumn::append(const IProperty& value) {
    if (value.getType() != PT_DOUBLE) return false;
    values_.push_back(cmd::valueOf<double>(&value));
    return true;
}

bool StringTabColumn::append(const IProperty& value) {
    if (value.getType() != PT_STRING) return false;
    // A null text is kept as an absent value, which prints as (null) and reads back as a null
    // pointer.
    const char* text = cmd::textOf(&value);
    if (text)
        values_.emplace_back(std::string(text));
    else
        values_.emplace_back(std::nullopt);
    return true;
}

const void* StringTabColumn::getValue(size_t row) const {
    // Past the end and absent both give null; otherwise the pointer is to the stored string's
    // characters.
    if (row >= values_.size() || !values_[row]) return nullptr;
    return values_[row]->c_str();
}

// When the mutex handle is null, locking and unlocking do nothing.
StdResTable::StdResTable(const char* name, const ICommand* columns) : mutex_(kvCreateMutex()) {
    if (name) name_ = name;
    if (!columns) return;
    for (size_t i = 0; i < columns->getNProperties(); ++i) {
        const IProperty* p = columns->getProperty(i);
        // Only STRING properties define columns, and their text names the column kind.
        if (p && p->getType() == PT_STRING) addColumn(p->getName(), cmd::textOf(p));
    }
}

StdResTable::~StdResTable() {
    if (mutex_) kvCloseMutex(mutex_);
}

void StdResTable::addColumn(const char* name, const char* typeWord) {
    // A null name becomes the empty key. index_ compares keys case-insensitively, so "Speed" and
    // "speed" are one column.
    const std::string key = name ? name : "";
    // A second column of the same name could never be told apart from the first.
    if (index_.count(key)) return;
    // The type word is compared case-insensitively; a null or unknown word gives a string column.
    const std::string_view word = typeWord ? typeWord : "";
    std::unique_ptr<IDynTabColumn> column;
    if (kv::asciiCaseEqual(word, "BOOL"))
        column = std::make_unique<BoolTabColumn>(key.c_str());
    else if (kv::asciiCaseEqual(word, "INTEGER"))
        column = std::make_unique<IntTabColumn>(key.c_str());
    else if (kv::asciiCaseEqual(word, "DOUBLE"))
        column = std::make_unique<DoubleTabColumn>(key.c_str());
    else
        column = std::make_unique<StringTabColumn>(key.c_str());
    // The position is taken before push_back, so it is the new column's slot in columns_.
    index_.emplace(key, columns_.size());
    columns_.push_back(std::move(column));
}

void StdResTable::lockConst() const {
    if (mutex_) kvWaitForMutex(mutex_, kvInfinite);
}

void StdResTable::unlockConst() const {
    if (mutex_) kvReleaseMutex(mutex_);
}

// Public so a host can hold the lock across several reads. Guard locks again inside, which relies
// on the mutex letting the owning thread lock more than once.
void StdResTable::lock() { lockConst(); }
void StdResTable::unlock() { unlockConst(); }

// Expects the lock to be held; an index out of range gives null.
IDynTabColumn* StdResTable::column(size_t index) const {
    return index < columns_.size() ? columns_[index].get() : nullptr;
}

kvAnn::IAttachment* StdResTable::getColumnAttachment(size_t index) const {
    Guard guard(*this);
    const IDynTabColumn* c = column(index);
    return c ? c->getAttachment() : nullptr;
}

size_t StdResTable::getNColumns() const {
    Guard guard(*this);
    return columns_.size();
}

size_t StdResTable::rowsUnlocked() const {
    size_t rows = 0;
    // The longest column sets the row count.
    for (const auto& c : columns_) rows = std::max(rows, c->getNValues());
    return rows;
}

size_t StdResTable::getNRows() const {
    Guard guard(*this);
    return rowsUnlocked();
}

const char* StdResTable::getColumnName(size_t index) const {
    Guard guard(*this);
    const IDynTabColumn* c = column(index);
    return c ? c->getName() : nullptr;
}

int StdResTable::getColumnType(size_t index) const {
    Guard guard(*this);
    const IDynTabColumn* c = column(index);
    return c ? c->getKind() : kvAnn::COLUMN_NONE;
}

// The getters read a cell as the type of its column; another type gives the sentinel.
bool StdResTable::getBool(size_t row, size_t index) const {
    Guard guard(*this);
    const IDynTabColumn* c = column(index);
    // Bool cells are int16_t values, and any nonzero value counts as true.
    if (!c || c->getKind() != kvAnn::COLUMN_BOOL) return false;
    const void* v = c->getValue(row);
    return v && *static_cast<const int16_t*>(v) != 0;
}

int32_t StdResTable::getInt(size_t row, size_t index) const {
    Guard guard(*this);
    const IDynTabColumn* c = column(index);
    if (!c || c->getKind() != kvAnn::COLUMN_INTEGER) return -1;
    const void* v = c->getValue(row);
    return v ? *static_cast<const int32_t*>(v) : -1;
}

double StdResTable::getDouble(size_t row, size_t index) const {
    Guard guard(*this);
    const IDynTabColumn* c = column(index);
    if (!c || c->getKind() != kvAnn::COLUMN_DOUBLE) return std::numeric_limits<double>::quiet_NaN();
    const void* v = c->getValue(row);
    return v ? *static_cast<const double*>(v) : std::numeric_limits<double>::quiet_NaN();
}

// The pointer refers to column storage that a later addRow may reallocate once the guard is
// released. A caller who keeps the pointer therefore holds lock() around its use.
const void* StdResTable::getCell(size_t row, size_t index) const {
    Guard guard(*this);
    const IDynTabColumn* c = column(index);
    return c ? c->getValue(row) : nullptr;
}

std::ostream& StdResTable::printColumns(std::ostream& out, size_t count, const size_t* selected, bool header,
                                        char separator, char lineEnd, size_t maxRows) const {
    Guard guard(*this);
    // A positive count with no selection prints nothing.
    if (count > 0 && !selected) return out;
    if (header) {
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out << separator;
            // An unknown column index leaves an empty field but keeps its separator, so the fields
            // stay aligned.
            if (const IDynTabColumn* c = column(selected[i])) out << c->getName();
        }
        out << lineEnd;
    }
    const size_t rows = rowsUnlocked();
    // maxRows 0 means all rows; with 10 rows, maxRows 3 prints 3 and maxRows 20 prints 10.
    const size_t n = (maxRows > 0 && maxRows <= rows) ? maxRows : rows;
    for (size_t r = 0; r < n; ++r) {
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out << separator;
            if (const IDynTabColumn* c = column(selected[i])) c->printValue(out, r);
        }
        out << lineEnd;
    }
    return out;
}

std::ostream& StdResTable::print(std::ostream& out, char separator, char lineEnd, size_t maxRows) const {
    Guard guard(*this);
    // All columns in order; printColumns locks again while this guard is held.
    std::vector<size_t> all(columns_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return printColumns(out, all.size(), all.data(), true, separator, lineEnd, maxRows);
}

bool StdResTable::setAttachment(kvAnn::IAttachment* attachment) {
    Guard guard(*this);
    // Takes ownership and deletes any previous attachment.
    attachment_.reset(attachment);
    return true;
}

bool StdResTable::setColumnAttachment(size_t index, kvAnn::IAttachment* attachment) {
    Guard guard(*this);
    IDynTabColumn* c = column(index);
    if (!c) return false;
    c->setAttachment(attachment);
    return true;
}

bool StdResTable::addRow(ICommand* row, bool strict) {
    // A null row is refused before locking.
    if (!row) return false;
    Guard guard(*this);
    // Strict mode refuses an empty row and any property whose name has no column. It does so
    // before anything is appended, so a refused row changes nothing.
    if (strict) {
        if (row->getNProperties() == 0) return false;
        for (size_t i = 0; i < row->getNProperties(); ++i) {
            const IProperty* p = row->getProperty(i);
            if (!p || !index_.count(p->getName() ? p->getName() : "")) return false;
        }
    }
    for (size_t i = 0; i < row->getNProperties(); ++i) {
        const IProperty* p = row->getProperty(i);
        if (!p) continue;
        auto it = index_.find(p->getName() ? p->getName() : "");
        // append drops a property of the wrong type, and the padding below then fills that cell.
        if (it != index_.end()) columns_[it->second]->append(*p);
    }
    for (auto& c : columns_)
        while (c->getNValues() < static_cast<size_t>(rowCount_) + 1) c->appendEmpty();
    ++rowCount_;
    return true;
}

uint32_t StdResTable::getRowCount() const {
    Guard guard(*this);
    return rowCount_;
}
