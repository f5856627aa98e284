// Image data streams: the PostScript data sources of the image operators
// (a procedure, a string or a file; one for all components or one per
// component; for masked images one source carrying mask and image samples
// interleaved) as byte streams that deliver the samples row by row, in the
// layout FFsImageSource reads.
//
// - psimage_onesource: one data source as one stream. A procedure's refills
//   run it (an empty string ends the data); a string is read again from its
//   start as often as needed (an empty one ends the data at once); a file
//   gives its own stream, with one use for the caller.
// - FFsImageMulti merges one stream per component into interleaved samples,
//   always 8 bits deep (16 for sources deeper than 8 bits on a device that
//   takes 16-bit samples).
// - FFsImageMaskMaster splits interleaved mask and image data (ImageType 3,
//   InterleaveType 1 or 2) into two slave streams, a mask stream and an
//   image stream, that must be read in step, block by block.
//
// Ownership: the caller owns the two slaves (one use each); each slave
// holds one use of its master, and the master owns its data stream. All
// these streams read only: writing raises ioerror.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "interp/interp.h"
#include "interp/psobj.h"
#include "streams/ffs.h"

struct FFsImageMulti {
  using Super = FFs;
  FFs super;
  FFs* Sources[MAX_COLOR_COMPONENTS];  // one use each
  uint32_t Ended;                      // a source ended: no more rows
  int32_t N;                           // sources = components
  int32_t Bits;                        // bits per component of the sources
  uint32_t Sixteen;                    // deep samples go out as 16 bits
  int32_t Pixels;                      // pixels per row
};
GCO_DECLARE_CLASS(FFsImageMulti);
namespace FFsImageMultiCls {
// (class, context, info, array of NComponents data sources): typecheck when
// the sources are not such an array, rangecheck for a depth outside 1, 2,
// 4, 8, 12 and 16. Sets info's BitsPerComponent to the delivered depth.
using New = gco::Slot<6, FFsImageMulti*(GcoClass*, InterpContext* context, ImageInfo* info,
                                        const PsObject* sources)>;
}  // namespace FFsImageMultiCls
inline FFsImageMulti* FFsImageMultiNew(InterpContext* context, ImageInfo* info,
                                       const PsObject* sources) {
  return gco::ccall<FFsImageMultiCls::New>(FFsImageMultiBind(), context, info, sources);
}

struct FFsImageMaskSlave;

struct FFsImageMaskMaster {
  using Super = FFs;
  FFs super;
  FFs* Data;                      // the interleaved data, one use held
  uint32_t SampleInterleave;      // 1: InterleaveType 1, 0: InterleaveType 2
  FFsImageMaskSlave* MaskSlave;   // not owned; cleared when the slave goes
  FFsImageMaskSlave* ImageSlave;
  int32_t ImageRowsPerBlock;
  int32_t MaskRowsPerBlock;
  uint32_t Ended;
  ImageInfo ImageDescription;
  ImageInfo MaskDescription;
  uint8_t* SampleRow;             // InterleaveType 1: one row of interleaved samples
  int64_t SampleRowBytes;
};
GCO_DECLARE_CLASS(FFsImageMaskMaster);
GCO_SLOT_COUNTS(FFsImageMaskMaster, 23, 5);
namespace FFsImageMaskMasterOp {
using MaskStream = gco::Slot<23, FFs*(FFsImageMaskMaster*)>;
using ImageStream = gco::Slot<24, FFs*(FFsImageMaskMaster*)>;
}  // namespace FFsImageMaskMasterOp
namespace FFsImageMaskMasterCls {
// (class, context, image info, mask info, data source, interleave type 1
// or 2): typecheck when the sizes do not fit the interleave type. Changes
// both records' depths (and BytesPerRow) to what the slaves deliver.
// Answers the master with one use; its two slaves are made with one use
// each, which the caller takes over (MaskStream and ImageStream name them),
// and each slave holds a use of the master.
using New = gco::Slot<6, FFsImageMaskMaster*(GcoClass*, InterpContext* context, ImageInfo* image,
                                             ImageInfo* mask, const PsObject* dataSource,
                                             int32_t interleaveType)>;
}  // namespace FFsImageMaskMasterCls

struct FFsImageMaskSlave {
  using Super = FFs;
  FFs super;
  FFsImageMaskMaster* Master;  // one use held
};
GCO_DECLARE_CLASS(FFsImageMaskSlave);

// The two slaves of a new master over the data source (each one use for
// the caller; the master lives as long as either).
void FFsImageMaskMaster_Open(InterpContext* context, ImageInfo* image, ImageInfo* mask,
                             const PsObject* dataSource, int32_t interleaveType, FFs** maskStream,
                             FFs** imageStream);

// One data source as a stream (one use for the caller). With info and the
// capability word file_image_data, a file holding a TIFF or JPEG image is
// read through its decoder. Another type raises typecheck.
FFs* psimage_onesource(InterpContext* context, ImageInfo* info, const PsObject* dataSource);
// The data source(s) of an image as one stream (one use for the caller);
// may change info's BitsPerComponent (multiple sources deliver 8 or 16).
RT_EXPORT FFs* psimage_ds2ffs(InterpContext* context, ImageInfo* info, const PsObject* dataSource,
                              int multipleSources);
