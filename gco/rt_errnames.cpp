// Interned error names (a short list; error tables hold a few dozen names).
#include "gco/rt_errnames.h"

#include <cstring>

// Node and text share one allocation: name is declared with one byte but runs on past the struct,
// so a node can't be copied by value or resized without its text.
struct ErrorNameNode {
  ErrorNameNode* next;
  const char* message;
  char name[1];
};

struct ErrorNameSet {
  ErrorNameNode* head;
};

ErrorNameSet* ErrorNameSet_New() {
  return static_cast<ErrorNameSet*>(rt_clalloc_(sizeof(ErrorNameSet), __FILE__, __LINE__));
}

void ErrorNameSet_Discard(ErrorNameSet* set) {
  if (!set) return;
  for (ErrorNameNode* n = set->head; n;) {
    ErrorNameNode* next = n->next;
    rt_free(n);
    n = next;
  }
  rt_free(set);
}

const char* ErrorNameSet_Intern(ErrorNameSet* set, const char* name, size_t length,
                                const char* message) {
  // The length is compared first, so memcmp stays inside the stored name, and the caller's name
  // needs no terminator.
  for (ErrorNameNode* n = set->head; n; n = n->next)
    if (std::strlen(n->name) == length && std::memcmp(n->name, name, length) == 0) return n->name;
  auto* n = static_cast<ErrorNameNode*>(
      rt_alloc_(static_cast<int64_t>(sizeof(ErrorNameNode) + length), __FILE__, __LINE__));
  // Stored as a pointer, not copied, so the message text must outlive its use through the set.
  n->message = message;
  std::memcpy(n->name, name, length);
  n->name[length] = 0;
  n->next = set->head;
  set->head = n;
  return n->name;
}

const char* ErrorNameSet_MessageOf(ErrorNameSet* set, const char* interned) {
  // Compares addresses, not characters: an equal string that Intern did not return gives null.
  for (ErrorNameNode* n = set->head; n; n = n->next)
    if (n->name == interned) return n->message;
  return nullptr;
}
