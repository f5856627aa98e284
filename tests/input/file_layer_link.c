/* Links the file layer's exported entry points from C against libvomex.so:
   each name must be exported with C linkage (no mangling). The enumerator,
   which needs no interpreter, is also called. */
#include <stdint.h>
#include <stdio.h>

struct InterpContext;
struct PsObject;
struct FFs;

void psfinit_(struct InterpContext* context);
void psffin_(struct InterpContext* context);
void psf_openfile_(struct InterpContext* context, struct PsObject* out, const char* name,
                   const char* access);
void psf_chkread(struct FFs* stream);
void psf_chkwrite(struct FFs* stream);
void psfrename(struct InterpContext* context, const char* oldName, const char* newName);
void psfdelete(struct InterpContext* context, const char* name);
void psfreadline_(struct InterpContext* context, const struct PsObject* file,
                  struct PsObject* string);
void psfprint_(struct InterpContext* context, const void* bytes, int64_t count);
int psfdirnext(struct InterpContext* context, const char* pattern, char* name, int64_t size);

int main(void) {
  void (*entries[])(void) = {
      (void (*)(void))psfinit_,     (void (*)(void))psffin_,   (void (*)(void))psf_openfile_,
      (void (*)(void))psf_chkread,  (void (*)(void))psf_chkwrite, (void (*)(void))psfrename,
      (void (*)(void))psfdelete,    (void (*)(void))psfreadline_, (void (*)(void))psfprint_,
  };
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
    if (!entries[i]) return 1;
  char name[8] = "x";
  if (psfdirnext(NULL, "*", name, sizeof name) != 1 || name[0] != 0) {
    fprintf(stderr, "psfdirnext: unexpected answer\n");
    return 1;
  }
  return 0;
}
