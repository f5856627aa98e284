// Build steps of the system dictionary whose owners have not landed yet
// (see procsets/sysdict.h). Each is weak: the owner's definition of the same
// name replaces it. Delete a step's line here when its owner lands.
//
// An empty step leaves the names it would define as they are: the
// registered operators among them keep their placeholders (executing one
// raises undefined), the auxiliary procedures do not exist.
#include "interp/psseams.h"
#include "procsets/sysdict.h"

#define PS_SYSDICT_SEAM PS_WEAK_SEAM

// Font resources: until they land, the directories exist and the Font and
// CIDFont categories are generic categories over them.
PS_SYSDICT_SEAM void psldsysd_fontdirs(InterpContext* context) {
  psldsysd_run(context,
               "/GlobalFontDirectory 0 dict def "
               "/SharedFontDirectory GlobalFontDirectory def "
               "false setglobal /LocalFontDirectory 0 dict def true setglobal "
               "/FontDirectory GlobalFontDirectory def "
               "/@fnt_setup { @generic } @bd "
               "/@cfnt_setup { @generic } @bd");
}
PS_SYSDICT_SEAM void psldsysd_fonts(InterpContext*) {}
// Font and text procedures.
PS_SYSDICT_SEAM void psldsysd_findencoding(InterpContext*) {}
PS_SYSDICT_SEAM void psldsysd_selectfont(InterpContext*) {}
PS_SYSDICT_SEAM void psldsysd_fontalias(InterpContext*) {}
PS_SYSDICT_SEAM void psldsysd_composefont(InterpContext*) {}
PS_SYSDICT_SEAM void psldsysd_type1buildchar(InterpContext*) {}
