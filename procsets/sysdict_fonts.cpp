// The font side of the system dictionary: the font directories and the
// procedures of the Font and CIDFont resource categories, the device-font
// dictionary builder @fakefont, findfont, definefont, undefinefont and
// scalefont, and the font procedures written in PostScript (findencoding,
// selectfont, fontalias, composefont, Type1BuildChar).
//
// The native font loaders (fontcheck, fontload, efontcheck, efontload,
// fonts/op_text.cpp) find fonts on the device and in the font map; the
// procedures here decide when they run. Every definition goes into
// systemdict, in global VM; procedures end in "@bd" unless noted.
#include "interp/psnative.h"
#include "procsets/sysdict.h"
#include "procsets/sysdict_steps.h"

// ----- the font directories and the category procedures ------------------------------------------

void psldsysd_fontdirs(InterpContext* context) {
  InterpContext* const c = context;
  // GlobalFontDirectory holds the fonts defined while they are in global
  // VM; LocalFontDirectory every font defined through the Font category.
  // FontDirectory is the current allocation mode's directory: setglobal
  // redirects it, so the build (global) starts with the global one.
  psldsysd_run(c, R"PS(
    /GlobalFontDirectory 0 dict def
    /SharedFontDirectory GlobalFontDirectory def
    false setglobal /LocalFontDirectory 0 dict def true setglobal
    /FontDirectory GlobalFontDirectory def
  )PS");

  // Copies of local objects in global VM, by type; an object that holds
  // something without a copier (a file) stays as it is.
  psldsysd_run(c, R"PS(
    /@copyl2gprocs 4 dict def
    @copyl2gprocs /dicttype {
      dup length currentglobal exch true setglobal dict begin setglobal
      { @copyl2g def } forall currentdict end
    } bind put
    @copyl2gprocs /arraytype {
      currentglobal exch true setglobal
      dup xcheck exch dup length array exch
      0 1 2 index length 1 sub { 3 copy exch 1 index get @copyl2g put pop } for pop
      exch { cvx } if exch setglobal
    } bind put
    @copyl2gprocs /packedarraytype {
      currentpacking exch true setpacking @copyl2gprocs /arraytype get exec exch setpacking
    } bind put
    @copyl2gprocs /stringtype {
      currentglobal exch true setglobal dup length string copy exch setglobal
    } bind put
    /@copyl2g {
      dup gcheck not {
        dup mark exch { dup type @copyl2gprocs exch get exec } stopped
        { cleartomark } { exch pop exch pop } ifelse
      } if
    } bind def
  )PS");

  psldsysd_run(c, R"PS(
    % key -> font true, or false: the current mode's directory, then in local
    % mode the global one; in global mode a local font only when the device
    % draws it or it came embedded (as a global copy).
    /@fntfind {
      systemdict /FontDirectory get exch 2 copy known { get true } {
        exch pop currentglobal not {
          systemdict /GlobalFontDirectory get exch 2 copy known { get true } { pop pop false } ifelse
        } {
          systemdict /LocalFontDirectory get exch 2 copy known {
            get dup /Device known 1 index /Embed known or { @copyl2g true } { pop false } ifelse
          } { pop pop false } ifelse
        } ifelse
      } ifelse
    } @bd

    % key font -> font: string values copied, the key a name, @fnt_deffed,
    % @name and FID set, read-only, entered in LocalFontDirectory (and in
    % GlobalFontDirectory when global), then found again.
    /@fnt_defres {
      dup {
        dup type /stringtype eq { dup length string copy 2 index 3 1 roll put } { pop pop } ifelse
      } forall
      exch dup type /stringtype eq { cvlit cvn } if
      dup systemdict exch /@fnt_deffed exch put
      dup 3 -1 roll dup /@name 3 index put dup /FID 1 put readonly
      @reschktyp
      2 copy systemdict /LocalFontDirectory get 3 1 roll put
      dup gcheck { systemdict /GlobalFontDirectory get 3 1 roll put } { pop pop } ifelse
      findfont
    } @bd

    % - -> key: the name of the font defined last, or /Unknown.
    /@fnt_lastdef {
      systemdict /@fnt_deffed known { systemdict /@fnt_deffed get } { /Unknown } ifelse
    } @bd

    /@fnt_udefres {
      currentglobal {
        dup systemdict /GlobalFontDirectory get exch undef
        systemdict /LocalFontDirectory get exch undef
      } { systemdict /LocalFontDirectory get exch undef } ifelse
    } @bd

    % key -> font: a defined font (composed for the device when it asks),
    % else one the device or the font map has, else Times-Roman.
    /@fnt_fndres {
      dup @fntfind {
        dup /Device known 1 index /Embed known or { exch pop } {
          2 copy efontcheck { efontload } { exch pop } ifelse
        } ifelse
      } {
        dup fontcheck { dup fontload systemdict /FontDirectory get exch get } {
          /Times-Roman eq { /findresource errordict /invalidfont get exec } if
          /Times-Roman @fnt_fndres
        } ifelse
      } ifelse
    } @bd

    /@fnt_resstt {
      dup @fntfind { pop pop 0 -1 true } { fontcheck { 2 -1 true } { false } ifelse } ifelse
    } @bd

    % template procedure scratch -> : the current mode's directory only, each
    % matching key handed to the procedure as text in the scratch string.
    /@fnt_resfor {
      systemdict /FontDirectory get {
        pop 3 index wild { 1 index cvs 2 index exec } { pop } ifelse
      } forall pop pop pop
    } @bd

    /@cfnt_defres {
      dup {
        dup type /stringtype eq { dup length string copy 2 index 3 1 roll put } { pop pop } ifelse
      } forall
      @reschktyp
      dup /CIDFontType get [ 9 10 11 32 33 ] exch get 1 index exch /FontType exch put
      dup /FontMatrix known not { dup /FontMatrix [ 0.001 0 0 0.001 0 0 ] put } if
      @getinst 3 1 roll dup 4 1 roll put
    } @bd

    % key -> CIDFont: an instance the category holds; otherwise the lookup
    % fails (undefined) like any other category's, and composefont goes on
    % to the Font resource of that name. (A font loaded from the font map
    % is no CIDFont: made one in place it would lose its read-only state or,
    % copied, its glyphs.)
    /@cfnt_fndres {
      dup /CIDFont exch @findinst { exch pop } { @getinst exch get } ifelse
    } @bd

    /@fnt_setup {
      /DefineResource { @fnt_defres } /UndefineResource { @fnt_udefres }
      /FindResource { @fnt_fndres } /ResourceStatus { @fnt_resstt }
      /ResourceForAll { @fnt_resfor } /ResourceFileName { @resnam }
      /Category
    } @bd
    /@cfnt_setup {
      /DefineResource { @cfnt_defres } /UndefineResource { @udefres }
      /FindResource { @cfnt_fndres } /ResourceStatus { @resstt }
      /ResourceForAll { @resfor } /ResourceFileName { @resnam }
      /Category
    } @bd
  )PS");
}

// ----- @mtx2, @fakefont and the font operators ------------------------------------------------

void psldsysd_fonts(InterpContext* context) {
  InterpContext* const c = context;
  psldsysd_run(c, "/@mtx2 matrix def");

  // kind name matrix id -> : defines (through the Font category) the
  // dictionary of a font that the device draws itself. Kind 1 is Symbol,
  // 2 ZapfDingbats; other fonts carry WinAnsiEncoding when the device asks
  // for it, else StandardEncoding with every standard glyph name.
  psldsysd_run(c, R"PS(
    /@fakefont {
      20 dict begin
        3 1 roll exch /FontName exch def /FontMatrix exch def
        dup /UniqueID exch def /UniqID exch def
        /FontInfo 8 dict dup begin
          /UnderlineThickness 1.0 FontMatrix 0 get abs div 20.0 div def
          /UnderlinePosition 1.0 FontMatrix 0 get abs div 10.0 div neg def
          /version () def /Notice () def /FullName () def /Weight () def
          /ItalicAngle 0 def /isFixedPitch false def
        end def
        dup 1 eq { pop SymbolEncoding dup } {
          2 eq { ZapfDingbatsEncoding dup } {
  )PS");
  OpFunc_(c, c_wantwinansi);
  psldsysd_run(c, R"PS(
            callCeeProc { WinAnsiEncoding dup } { StandardEncoding @FullStandardEncoding } ifelse
          } ifelse
        } ifelse
        exch /Encoding exch def
        dup length dict exch { 1 index exch () put } forall readonly /CharStrings exch def
        /PaintType 0 def /FontType 1 def /Device true def /Metrics 0 dict def
        /StrokeWidth 0 def /Private 0 dict def /FID 1 def
        /FontBBox [ 0 0 FontMatrix 1 dup 3 2 roll itransform ] cvx def
        /@basename FontName def
        FontName currentdict
      end
      definefont pop
    } @bd

    % font scale -> font: systemdict's own makefont with a scaling matrix.
    /scalefont { dup @mtx2 scale systemdict /makefont get exec } @bd
    /findfont { /Font findresource } @bd
    /definefont { /Font defineresource } @bd
    /undefinefont { /Font undefineresource } @bd
  )PS");
}

// ----- the font procedures of the operator step -------------------------------------------------

void psldsysd_findencoding(InterpContext* context) {
  psldsysd_run(context, "/findencoding { /Encoding findresource } @bd");
}

void psldsysd_selectfont(InterpContext* context) {
  psldsysd_run(context, R"PS(
    /selectfont {
      dup type /arraytype eq { exch findfont exch makefont setfont }
      { exch findfont exch scalefont setfont } ifelse
    } @bd
  )PS");
}

void psldsysd_fontalias(InterpContext* context) {
  // newkey oldkey -> : the font under oldkey also under newkey. The store
  // check is off around the put, and on again whatever the put raises.
  psldsysd_run(context, R"PS(
    /fontalias {
      false limitaccess
      { systemdict /FontDirectory get dup 3 -1 roll get exch 3 1 roll put } sysstopped
      true limitaccess { stop } if
    } @bd
  )PS");
}

void psldsysd_composefont(InterpContext* context) {
  InterpContext* const c = context;
  psldsysd_run(c, R"PS(
    % name -> bool: the name is a defined font.
    /@chkfnt { systemdict /FontDirectory get exch known } @bd
    % name -> name' true, or name false: a CIDFont instance of that name
    % exists (a device CIDFont stands for its @basename).
    /@chkcid {
      dup /CIDFont exch @findinst {
        dup /Device known {
          dup /@basename known { /@basename get exch pop true } { pop true } ifelse
        } { pop true } ifelse
      } { false } ifelse
    } @bd
    % o1 ... on n maxlen -> string: the cvs texts of the n objects, the one
    % just below n first.
    /@catn {
      dup string exch 0 exch 4 -1 roll {
        4 copy getinterval cvs length dup 4 -1 roll add 3 1 roll sub 4 -1 roll pop
      } repeat pop 0 exch getinterval
    } @bd

    % key cmap array -> font
    /composefont {
      dup 0 get
      dup type /dicttype eq { dup /Device known { /FontName get } if } if
      dup type /dicttype eq { true } { dup @chkcid exch pop { true } { dup @chkfnt } ifelse } ifelse
      {
        % A composite font over the descendants.
        pop exch
        dup type /dicttype ne {
          dup /CMap findresource
          dup type /dicttype ne {
            pop dup
  )PS");
  OpFunc_(c, c_loadCMap);
  psldsysd_run(c, R"PS(
            callCeeProc
            dup /CMap findresource
            dup type /dicttype ne { pop /findresource errordict /undefinedresource get exec } if
          } if
          exch pop
        } if
        % key array cmapdict
        3 1 roll
        [ exch {
          dup type /dicttype ne {
            dup mark exch { /CIDFont findresource } sysstopped
            { cleartomark /Font findresource } { exch pop exch pop } ifelse
          } if
        } forall ]
        12 dict begin
          /FDepVector exch def
          /FontName exch def
          /CMap exch def
          /WMode CMap dup /WMode known { /WMode get } { pop 0 } ifelse def
          /Encoding [ 0 1 FDepVector length 1 sub { } for ] def
          /FontMatrix [ 1 0 0 1 0 0 ] def
          /FontType 0 def
          /FMapType 9 def
          FontName currentdict
        end
        definefont
      } {
        % An unknown first descendant: the font named descendant-cmap.
        exch pop
        1 index type /nametype ne { /composefont errordict /typecheck get exec } if
        1 index (-) 2 index 3 256 @catn findfont
        exch pop exch pop definefont
      } ifelse
    } @bd
  )PS");
}

void psldsysd_type1buildchar(InterpContext* context) {
  psldsysd_run(context, R"PS(
    /Type1BuildChar {
      1 string dup 0 4 -1 roll put exch 1000 scalefont setfont
      0 0 moveto dup show stringwidth setcharwidth
    } @bd
    (%Type1BuildChar) cvn { Type1BuildChar } @bd
  )PS");
}
