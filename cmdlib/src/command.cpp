/*
 * Builds the in-memory command tree. Each Command owns its properties and child commands, keeps
 * them in insertion-order vectors for access by index, and keeps two multimap indices (exact and
 * ASCII-case-folded) for lookup by name or kind plus occurrence. Adding a child links the child to
 * its parent once and only once. Removing an element takes it out of the vector and both indices
 * without deleting it, so the caller owns it again. Destruction frees the whole subtree without
 * recursion, and newCommand is the only way to create one from outside.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <cmdlib/command.h>
#include <kvbase/asciicase.h>

namespace {

// Index keys point at the name or kind owned by the indexed object itself, which never
// changes. An absent key sorts before every present key and equals only another absent key.
struct CaseInsensitiveKeyLess {
    bool operator()(const char* a, const char* b) const {
        // Returns true only for (null, present); (present, null) and (null, null) both give false,
        // so two absent keys count as equivalent and share one equal range.
        if (!a || !b) return !a && b;
        return kv::asciiCaseCompare(a, b) < 0;
    }
};

struct CaseSensitiveKeyLess {
    bool operator()(const char* a, const char* b) const {
        if (!a || !b) return !a && b;
        return std::strcmp(a, b) < 0;
    }
};

// Both indices of one kind of element; equal keys stay in insertion order, because a
// multimap inserts after the existing entries with an equal key.
template <typename T>
class DualIndex {
public:
    void add(const char* key, T* value) {
        folded_.emplace(key, value);
        exact_.emplace(key, value);
    }

    // Only the entry holding this exact pointer is erased, so other elements under an equal key
    // keep their relative order.
    void remove(const char* key, T* value) {
        eraseValue(folded_, key, value);
        eraseValue(exact_, key, value);
    }

    T* find(const char* key, size_t occurrence, bool caseSensitive) const {
        return caseSensitive ? nth(exact_, key, occurrence) : nth(folded_, key, occurrence);
    }

private:
    template <typename Map>
    static void eraseValue(Map& map, const char* key, T* value) {
        // In the folded map the range covers every case variant of the key; the loop picks out the
        // one entry whose value matches.
        auto [first, last] = map.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (it->second == value) {
                map.erase(it);
                return;
            }
    }

    template <typename Map>
    static T* nth(const Map& map, const char* key, size_t occurrence) {
        auto [first, last] = map.equal_range(key);
        // Walks the equal range, counting occurrence down to 0, which means the first inserted.
        // Example: properties added as "a", "A", "a" give the second ("A") for a case-insensitive
        // lookup of occurrence 1, and the third for a case-sensitive lookup of "a" with occurrence
        // 1.
        for (auto it = first; it != last; ++it, --occurrence)
            if (occurrence == 0) return it->second;
        return nullptr;
    }

    std::multimap<const char*, T*, CaseInsensitiveKeyLess> folded_;
    std::multimap<const char*, T*, CaseSensitiveKeyLess> exact_;
};

class Command final : public virtual ICommand {
public:
    Command(const char* kind, const char* subKind) {
        if (kind) kind_ = kind;
        if (subKind) subKind_ = subKind;
    }

    ~Command() override {
        for (IProperty* property : properties_) delete property;
        // Without recursion, so that destroying a very deep tree cannot exhaust the stack:
        // each descendant of our own class hands its children over before it is deleted.
        std::vector<ICommand*> pending(children_.rbegin(), children_.rend());
        while (!pending.empty()) {
            ICommand* child = pending.back();
            pending.pop_back();
            // Only children of this same class are flattened. Their lists are moved onto the stack
            // in reverse so pop_back visits them in original order, then cleared so the child's
            // own destructor finds nothing left to free. Other ICommand implementations are
            // deleted directly.
            if (auto* own = dynamic_cast<Command*>(child)) {
                for (IProperty* property : own->properties_) delete property;
                own->properties_.clear();
                pending.insert(pending.end(), own->children_.rbegin(), own->children_.rend());
                own->children_.clear();
            }
            delete child;
        }
    }

    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Deep copy: addCommand sets each cloned child's parent to the copy, while the copy itself
    // starts with no parent.
    ICommand* clone() const override {
        auto* copy = new Command(getKind(), getSubKind());
        for (IProperty* property : properties_) copy->addProperty(property->clone());
        for (ICommand* child : children_) copy->addCommand(child->clone());
        return copy;
    }

    const char* getKind() const override { return kind_ ? kind_->c_str() : nullptr; }
    const char* getSubKind() const override { return subKind_ ? subKind_->c_str() : nullptr; }
    ICommand* getParent() const override { return parent_; }

    // A parent can be set once; every later call, including one passing null, fails.
    bool setParent(ICommand* parent) override {
        if (parent_) return false;
        parent_ = parent;
        return true;
    }

    ICommand* getCommand(size_t index) const override { return index < children_.size() ? children_[index] : nullptr; }
    IProperty* getProperty(size_t index) const override {
        return index < properties_.size() ? properties_[index] : nullptr;
    }

    ICommand* findCommand(const char* kind, size_t occurrence, bool caseSensitive) const override {
        return childIndex_.find(kind, occurrence, caseSensitive);
    }
    IProperty* findProperty(const char* name, size_t occurrence, bool caseSensitive) const override {
        return propertyIndex_.find(name, occurrence, caseSensitive);
    }

    bool addProperty(IProperty* property) override {
        if (!property) return false;
        propertyIndex_.add(property->getName(), property);
        properties_.push_back(property);
        return true;
    }

    // Rejects null, the command itself, and any child already linked to another parent.
    bool addCommand(ICommand* child) override {
        if (!child || child == this) return false;
        ICommand* parent = child->getParent();
        if (parent == this) {
            // A child removed from this command keeps its parent link: it may come back
            // here, but never twice.
            if (std::find(children_.begin(), children_.end(), child) != children_.end()) return false;
        } else if (parent || !child->setParent(this)) {
            return false;
        }
        // From here the child belongs to this command and the destructor deletes it.
        children_.push_back(child);
        childIndex_.add(child->getKind(), child);
        return true;
    }

    // The child is not deleted and keeps its parent link, so it can be added back here but
    // addCommand anywhere else will refuse it.
    bool removeCommand(ICommand* child) override {
        if (!take(children_, child)) return false;
        childIndex_.remove(child->getKind(), child);
        return true;
    }

    bool removeProperty(IProperty* property) override {
        if (!take(properties_, property)) return false;
        propertyIndex_.remove(property->getName(), property);
        return true;
    }

    size_t getNCommands() const override { return children_.size(); }
    size_t getNProperties() const override { return properties_.size(); }

private:
    // Removes only the first occurrence of the pointer; false for null or absent.
    template <typename T>
    static bool take(std::vector<T*>& list, T* item) {
        if (!item) return false;
        auto it = std::find(list.begin(), list.end(), item);
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    }

    std::optional<std::string> kind_;
    std::optional<std::string> subKind_;
    ICommand* parent_ = nullptr;
    DualIndex<IProperty> propertyIndex_;
    DualIndex<ICommand> childIndex_;
    std::vector<IProperty*> properties_;
    std::vector<ICommand*> children_;
};

}  // namespace

// A null kind or sub-kind stays absent (the getter returns null), which is distinct from an empty
// string.
extern "C" ICommand* newCommand(const char* kind, const char* subKind) { return new Command(kind, subKind); }
