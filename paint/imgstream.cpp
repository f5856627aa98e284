// Image data streams: data sources as streams, the multiple-source merge
// and the splitting of interleaved mask and image data.
#include "paint/imgstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "input/psfile.h"
#include "input/psstreams.h"
#include "interp/pserror.h"
#include "streams/ffs_dct.h"
#include "streams/ffs_file.h"
#include "streams/ffs_tiff.h"

namespace {

FFs* Stream(FFsImageMulti* m) { return gco::Up<FFs>(m); }
FFs* Stream(FFsImageMaskMaster* m) { return gco::Up<FFs>(m); }
FFs* Stream(FFsImageMaskSlave* s) { return gco::Up<FFs>(s); }

// Fills the FlushBuffer slot of all three classes below, so a flush on one of them throws instead
// of returning.
int ReadOnly(FFs*) { PS_THROW(kPse_ioerror); }

// =============================================================================
// FFsImageMulti

// Bytes of one delivered row, checked: a row of a document's image may not
// exceed the image layer's row limit.
int64_t MultiRowBytes(int64_t pixels, int64_t n, bool sixteen) {
  // Samples per row times bytes per sample, in 64 bits: 100 pixels of 3 components give 300 bytes,
  // or 600 when sixteen is set.
  const int64_t bytes = pixels * n * (sixteen ? 2 : 1);
  if (pixels < 1 || n < 1 || n > MAX_COLOR_COMPONENTS) PS_THROW(kPse_rangecheck);
  if (bytes > kImageMaxRowBytes) PS_THROW(kPse_limitcheck);
  return bytes;
}

// The merge stream over the n data sources in elements[] (no sniffing of
// files), delivering rows of `pixels` pixels.
FFsImageMulti* MultiMake(GcoClass* c, InterpContext* context, int32_t bits, int32_t pixels,
                         bool sixteen, const PsObject* elements, int32_t n) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16)
    PS_THROW(kPse_rangecheck);
  // The stream's buffer is exactly one delivered row. FFsImageMulti_FillBuffer writes into it with
  // no bounds check of its own and relies on this size.
  const int64_t bytes = MultiRowBytes(pixels, n, sixteen);
  GcoRef<FFsImageMulti> m(FFsMake<FFsImageMulti>(c, nullptr, static_cast<uint64_t>(bytes)));
  Stream(m.get())->Mode = FFS_READ;
  m->N = n;
  m->Bits = bits;
  m->Sixteen = sixteen ? 1 : 0;
  m->Pixels = pixels;
  // The null info keeps SniffImageFile from swapping a file for its decoder, so each source is
  // read as raw samples of the given depth.
  for (int32_t i = 0; i < n; ++i) m->Sources[i] = psimage_onesource(context, nullptr, &elements[i]);
  return m.release();
}

// Sources of 12 or 16 bits stay deep only if the device takes 16-bit samples. In the other cases
// the merge delivers 8 bits.
bool DeepToSixteen(const InterpContext* context, int32_t bits) {
  return bits > 8 && (context->DevCaps.image_formats & kDevFormatSample16) != 0;
}

// Checks that the array has one element per component, copies the elements out and builds the
// merge over them. The row length comes from info's Width and the number of sources from its
// NComponents.
FFsImageMulti* FFsImageMulti_New(GcoClass* c, InterpContext* context, ImageInfo* info,
                                 const PsObject* sources) {
  FFsImageMultiBind_C(c);
  const int32_t n = info->NComponents;
  if (!sources || sources->type != kPsArray || sources->length != n || n < 1 ||
      n > MAX_COLOR_COMPONENTS)
    PS_THROW(kPse_typecheck);
  PsObject elements[MAX_COLOR_COMPONENTS];
  for (int32_t i = 0; i < n; ++i) psaget(sources, i, &elements[i]);
  const bool sixteen = DeepToSixteen(context, info->BitsPerComponent);
  FFsImageMulti* m = MultiMake(c, context, info->BitsPerComponent, info->Width, sixteen, elements, n);
  // Changed only after MultiMake has taken the source depth, since from here on the record
  // describes the delivered samples. A throw before this line leaves it as it was.
  info->BitsPerComponent = sixteen ? 16 : 8;
  return m;
}

void FFsImageMulti_Destroy(FFsImageMulti* self) {
  for (int32_t i = 0; i < self->N; ++i) GCO_DisPtr(&self->Sources[i]);
  FFs_Destroy(Stream(self));
}

// One row: a byte from each source in component order gives 8/bits pixels
// (1, 2, 4 bits, each scaled to 8 bits), one pixel (8 bits), one pixel from
// two bytes (16 bits) or, for 12 bits, alternately one and a half bytes.
// Any source that runs dry ends the data; what was produced so far is the
// last (short) row.
int FFsImageMulti_FillBuffer(FFsImageMulti* self) {
  FFs* s = Stream(self);
  // Ended outlasts the call that set it: a short last row is delivered first, and the next refill
  // reports the end without touching the sources again.
  if (self->Ended) return FFS_EndOfData(s);
  const int32_t n = self->N;
  uint8_t* out = s->Buffer;
  uint8_t kept[MAX_COLOR_COMPONENTS] = {};
  int32_t produced = 0;
  int32_t phase = 0;
  // Reads one byte from each source. If one runs dry, the bytes already taken from the sources
  // before it are lost, and the pixel or group they belong to is not delivered.
  auto take = [&](uint8_t* b) {
    for (int32_t i = 0; i < n; ++i) {
      const int v = FFS_GetByte(self->Sources[i]);
      if (v < 0) return false;
      b[i] = static_cast<uint8_t>(v);
    }
    return true;
  };
  auto put = [&](int32_t value, int32_t depth) {  // value of `depth` bits
    if (depth == 16 || (depth == 12 && self->Sixteen)) {
      // Widens 12 bits to 16 by repeating the top four bits at the bottom, so that full scale
      // stays full scale: 0xFFF becomes 0xFFFF and 0xABC becomes 0xABCA. A 16-bit value passes
      // unchanged.
      const int32_t v16 = depth == 16 ? value : ((value << 4) | (value >> 8)) & 0xFFFF;
      if (self->Sixteen) {
        *out++ = static_cast<uint8_t>(v16 >> 8);
        *out++ = static_cast<uint8_t>(v16);
      } else {
        *out++ = static_cast<uint8_t>(v16 >> 8);
      }
      return;
    }
    *out++ = static_cast<uint8_t>(depth == 12 ? value >> 4 : value);
  };
  uint8_t b0[MAX_COLOR_COMPONENTS];
  uint8_t b1[MAX_COLOR_COMPONENTS];
  // Each round starts with one byte per source in b0; the depth decides how many pixels that gives
  // or whether a second byte is needed. Counting up to Pixels keeps the output inside the one-row
  // buffer.
  while (produced < self->Pixels) {
    if (!take(b0)) {
      self->Ended = 1;
      break;
    }
    switch (self->Bits) {
      case 1:
      case 2:
      case 4: {
        const int32_t per = 8 / self->Bits;
        // The factor maps the largest sample to 255: 1 times 255, 3 times 85, 15 times 17.
        const int32_t scale = self->Bits == 1 ? 255 : self->Bits == 2 ? 85 : 17;
        const int32_t mask = (1 << self->Bits) - 1;
        // Rows start on a byte boundary in each source, so spare bits at the end of a row are
        // dropped. With 10 pixels of 1 bit, the second byte gives 2 pixels and its other 6 bits
        // are ignored.
        const int32_t count = std::min(per, self->Pixels - produced);
        for (int32_t k = 0; k < count; ++k) {
          // Pixels come from the high bits down. At 2 bits the shifts are 6, 4, 2 and 0, so the
          // byte 0xB4 holds 2, 3, 1, 0 and goes out as 170, 255, 85, 0.
          const int32_t shift = 8 - self->Bits * (k + 1);
          for (int32_t i = 0; i < n; ++i) *out++ = static_cast<uint8_t>(((b0[i] >> shift) & mask) * scale);
        }
        produced += count;
        break;
      }
      case 8:
        for (int32_t i = 0; i < n; ++i) *out++ = b0[i];
        ++produced;
        break;
      case 16:
        if (!take(b1)) {
          self->Ended = 1;
          // Leaves only the switch; the test of Ended after it leaves the loop. The half-read
          // pixel is not counted.
          break;
        }
        for (int32_t i = 0; i < n; ++i) put((b0[i] << 8) | b1[i], 16);
        ++produced;
        break;
      case 12:
        // Two pixels share three bytes. In phase 0 the first byte and the high half of the second
        // make a pixel, and the low half is kept; in phase 1 the kept half and one new byte make
        // the next. Bytes 0xAB 0xCD 0xEF give 0xABC and 0xDEF. Phase starts at 0 in every row, so
        // 3 pixels use 5 bytes per source and the last half byte is padding.
        if (phase == 0) {
          if (!take(b1)) {
            self->Ended = 1;
            break;
          }
          for (int32_t i = 0; i < n; ++i) {
            put((b0[i] << 4) | (b1[i] >> 4), 12);
            kept[i] = b1[i] & 0x0F;
          }
        } else {
          for (int32_t i = 0; i < n; ++i) put((kept[i] << 8) | b0[i], 12);
        }
        phase ^= 1;
        ++produced;
        break;
      default:
        PS_THROW(kPse_rangecheck);
    }
    if (self->Ended) break;
  }
  // Nothing was produced, so the sources ended exactly between rows or within the first pixel. An
  // empty window here would not tell the reader that the data is over.
  if (out == s->Buffer) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, out);
}

// =============================================================================
// FFsImageMaskMaster and its slaves

int64_t DataRowBytes(const ImageInfo* info) {
  // The sides are checked before the row size is worked out from the record, and the result is
  // checked again before anything is allocated from it.
  if (info->Width < 1 || info->Height < 1) PS_THROW(kPse_rangecheck);
  const int64_t bytes = IMAGE_DATABYTES_PERROW(info);
  if (bytes < 1) PS_THROW(kPse_rangecheck);
  if (bytes > kImageMaxRowBytes) PS_THROW(kPse_limitcheck);
  return bytes;
}

// A slave with a buffer of `bytes`, holding a use of the master.
FFsImageMaskSlave* SlaveMake(FFsImageMaskMaster* master, int64_t bytes) {
  if (bytes > kImageMaxBufferBytes) PS_THROW(kPse_limitcheck);
  auto* slave = reinterpret_cast<FFsImageMaskSlave*>(
      FFsNewWithBuffer(FFsImageMaskSlaveBind(), nullptr, static_cast<uint64_t>(bytes)));
  Stream(slave)->Mode = FFS_READ;
  // The window starts empty at the buffer's start, so the first read asks for a refill, which goes
  // to the master.
  Stream(slave)->ReadPtr = Stream(slave)->ReadLimit = Stream(slave)->Buffer;
  slave->Master = master;
  // This use keeps the master alive as long as the slave; FFsImageMaskSlave_Destroy gives it back.
  GCO_Use(master);
  return slave;
}

FFsImageMaskMaster* FFsImageMaskMaster_New(GcoClass* c, InterpContext* context, ImageInfo* image,
                                           ImageInfo* mask, const PsObject* dataSource,
                                           int32_t interleaveType) {
  FFsImageMaskMasterBind_C(c);
  if (interleaveType != 1 && interleaveType != 2) PS_THROW(kPse_typecheck);
  if (image->Width < 1 || image->Height < 1 || mask->Width < 1 || mask->Height < 1)
    PS_THROW(kPse_rangecheck);
  // The limit is one below that of a plain image, so that a pixel with its mask sample added still
  // has at most MAX_COLOR_COMPONENTS samples.
  if (image->NComponents < 1 || image->NComponents >= MAX_COLOR_COMPONENTS)
    PS_THROW(kPse_rangecheck);
  // A token buffer is enough, because the master never hands out bytes itself: its refill writes
  // into the slaves' buffers.
  GcoRef<FFsImageMaskMaster> m(FFsMake<FFsImageMaskMaster>(c, nullptr, 16));
  Stream(m.get())->Mode = FFS_READ;
  int64_t imageRows = 1, maskRows = 1;
  if (interleaveType == 1) {
    if (image->Width != mask->Width || image->Height != mask->Height) PS_THROW(kPse_typecheck);
    const bool sixteen = DeepToSixteen(context, image->BitsPerComponent);
    // The mask sample is counted as one more component, and the whole row is then read as a
    // single-component row. An image 100 pixels wide with 3 components becomes 400 samples from
    // one source, which lets the merge stream unpack every depth to 8 or 16 bits.
    const int64_t pixels = int64_t{image->Width} * (image->NComponents + 1);
    if (pixels > INT32_MAX) PS_THROW(kPse_limitcheck);
    m->Data = gco::Up<FFs>(MultiMake(FFsImageMultiBind(), context, image->BitsPerComponent,
                                     static_cast<int32_t>(pixels), sixteen, dataSource, 1));
    m->SampleInterleave = 1;
    // Must come before DataRowBytes(image) below, so that the image slave is sized for the
    // delivered depth, not for that of the source.
    image->BitsPerComponent = sixteen ? 16 : 8;
    m->SampleRowBytes = MultiRowBytes(pixels, 1, sixteen);
    m->SampleRow = static_cast<uint8_t*>(rt_alloc(static_cast<size_t>(m->SampleRowBytes)));
  } else {
    // One height must be a multiple of the other, and a block holds the smallest matching set of
    // rows. Image height 200 with mask height 50 gives 4 image rows per mask row; 50 with 200
    // gives 4 mask rows per image row; equal heights give one of each.
    const int32_t h = image->Height, k = mask->Height;
    if (h > k && h % k == 0)
      imageRows = h / k;
    else if (h <= k && k % h == 0)
      maskRows = k / h;
    else
      PS_THROW(kPse_typecheck);
    m->Data = psimage_onesource(context, nullptr, dataSource);
  }
  // The mask slave delivers packed single bits whatever the source depth was, and the row size
  // below is computed from these values.
  mask->BitsPerComponent = 1;
  mask->NComponents = 1;
  const int64_t maskBytes = DataRowBytes(mask);
  const int64_t imageBytes = DataRowBytes(image);
  mask->BytesPerRow = static_cast<int32_t>(maskBytes);
  image->BytesPerRow = static_cast<int32_t>(imageBytes);
  m->ImageRowsPerBlock = static_cast<int32_t>(imageRows);
  m->MaskRowsPerBlock = static_cast<int32_t>(maskRows);
  // Copied last, once depths and BytesPerRow are final, because the refill works out its block
  // sizes from these copies.
  m->ImageDescription = *image;
  m->MaskDescription = *mask;
  // Each slave's buffer holds its share of one whole block, which is what a refill writes at once.
  GcoRef<FFsImageMaskSlave> maskSlave(SlaveMake(m.get(), maskRows * maskBytes));
  GcoRef<FFsImageMaskSlave> imageSlave(SlaveMake(m.get(), imageRows * imageBytes));
  m->MaskSlave = maskSlave.release();
  m->ImageSlave = imageSlave.release();
  return m.release();
}

// Runs only after both slaves are gone, since each holds a use of the master, so there are no
// slave pointers to clean up here.
void FFsImageMaskMaster_Destroy(FFsImageMaskMaster* self) {
  GCO_DisPtr(&self->Data);
  rt_free(self->SampleRow);
  self->SampleRow = nullptr;
  FFs_Destroy(Stream(self));
}

// Shows a slave its first bytes of fresh data, or the end of data when there are none. A slave
// already destroyed is skipped.
void SetSlave(FFsImageMaskSlave* slave, int64_t bytes) {
  if (!slave) return;
  FFs* s = Stream(slave);
  if (bytes <= 0)
    FFS_EndOfData(s);
  else
    FFS_SetWindow(s, s->Buffer, s->Buffer + bytes);
}

// Refills both slaves from the interleaved data (a slave already gone has
// its share read and dropped). Answers 0 once the data ended.
int FFsImageMaskMaster_FillBuffer(FFsImageMaskMaster* self) {
  // One call replaces the windows of both slaves, whichever of them asked. Bytes the other slave
  // has not read yet are overwritten, which is why the two must be read in step.
  FFs* s = Stream(self);
  FFs* maskOut = self->MaskSlave ? Stream(self->MaskSlave) : nullptr;
  FFs* imageOut = self->ImageSlave ? Stream(self->ImageSlave) : nullptr;
  if (self->Ended) {
    SetSlave(self->MaskSlave, 0);
    SetSlave(self->ImageSlave, 0);
    return FFS_EndOfData(s);
  }
  const ImageInfo& mi = self->MaskDescription;
  const ImageInfo& ii = self->ImageDescription;
  const int64_t maskBytes = int64_t{self->MaskRowsPerBlock} * mi.BytesPerRow;
  const int64_t imageBytes = int64_t{self->ImageRowsPerBlock} * ii.BytesPerRow;
  std::vector<uint8_t> scratch;
  // Answers the slave's own buffer, or scratch space if that slave is gone, so that its share is
  // still consumed and the other one stays aligned with the data.
  auto target = [&](FFs* out, int64_t bytes) {
    if (out) return out->Buffer;
    scratch.resize(static_cast<size_t>(bytes));
    return scratch.data();
  };
  int64_t gotMask = 0, gotImage = 0;
  if (!self->SampleInterleave) {
    // Within a block the mask rows come first, then the image rows. A short read sets Ended, but
    // the bytes that did arrive are still delivered below.
    gotMask = FFsRead(self->Data, target(maskOut, maskBytes), maskBytes);
    gotImage = gotMask > 0 ? FFsRead(self->Data, target(imageOut, imageBytes), imageBytes) : 0;
    if (gotMask < maskBytes || gotImage < imageBytes) self->Ended = 1;
  } else {
    // One row of Width pixels, each a mask sample and then the colour
    // samples (8 or 16 bits each, as the merge delivers them).
    const int64_t got = FFsRead(self->Data, self->SampleRow, self->SampleRowBytes);
    if (got < self->SampleRowBytes) self->Ended = 1;
    const int32_t sampleBytes = ii.BitsPerComponent == 16 ? 2 : 1;
    const int64_t colourBytes = int64_t{ii.NComponents} * sampleBytes;
    // With 3 components a pixel takes 4 bytes at 8 bits per sample and 8 bytes at 16, mask sample
    // included.
    const int64_t pixelBytes = sampleBytes + colourBytes;
    // Only whole pixels count; a pixel cut off by the end of the data is dropped.
    const int64_t pixels = std::min<int64_t>(got / pixelBytes, ii.Width);
    uint8_t* maskRow = target(maskOut, maskBytes);
    // The loop only sets bits, so bits left from the previous row must be cleared first.
    std::memset(maskRow, 0, static_cast<size_t>(maskBytes));
    uint8_t* imageRow = imageOut ? imageOut->Buffer : nullptr;
    for (int64_t x = 0; x < pixels; ++x) {
      const uint8_t* p = self->SampleRow + x * pixelBytes;
      // Packs the mask high bit first. Pixel 10 goes to byte 1 with the bit 0x80 >> 2, that is
      // 0x20.
      if (p[0]) maskRow[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      if (imageRow) std::memcpy(imageRow + x * colourBytes, p + sampleBytes, static_cast<size_t>(colourBytes));
    }
    if (pixels > 0) {
      // A cut row reports just the mask bytes that hold pixels, so 10 pixels give 2 bytes; a full
      // row reports the whole mask row.
      gotMask = (pixels + 7) / 8;
      gotImage = pixels * colourBytes;
      if (pixels == ii.Width) gotMask = maskBytes;
    }
  }
  // Done before the test for the end, so that both slaves also learn of it when nothing arrived.
  SetSlave(self->MaskSlave, gotMask);
  SetSlave(self->ImageSlave, gotImage);
  if (gotMask <= 0 && gotImage <= 0) {
    self->Ended = 1;
    return FFS_EndOfData(s);
  }
  // An empty window on the master: the refill succeeded, but the data lies in the slaves.
  return FFS_SetWindow(s, s->Buffer, s->Buffer);
}

// Gives the pointer without adding a use, and null once that slave has been destroyed.
FFs* FFsImageMaskMaster_MaskStream(FFsImageMaskMaster* self) {
  return self->MaskSlave ? Stream(self->MaskSlave) : nullptr;
}
FFs* FFsImageMaskMaster_ImageStream(FFsImageMaskMaster* self) {
  return self->ImageSlave ? Stream(self->ImageSlave) : nullptr;
}

int FFsImageMaskSlave_FillBuffer(FFsImageMaskSlave* self) {
  FFs* s = Stream(self);
  if (!self->Master) return FFS_EndOfData(s);
  // The master sets this slave's window through its own pointer back to it, so the answer is read
  // from the slave's ReadPtr afterwards.
  FFsFillBuffer(self->Master);
  return s->ReadPtr ? 1 : 0;
}

void FFsImageMaskSlave_Destroy(FFsImageMaskSlave* self) {
  if (FFsImageMaskMaster* m = self->Master) {
    // The master must forget this slave before the use is dropped, or a refill asked for by the
    // other slave would write into a freed buffer. The discard comes last because it may destroy
    // the master.
    if (m->MaskSlave == self) m->MaskSlave = nullptr;
    if (m->ImageSlave == self) m->ImageSlave = nullptr;
    self->Master = nullptr;
    GCO_Discard(m);
  }
  FFs_Destroy(Stream(self));
}

}  // namespace

void FFsImageMaskMaster_Open(InterpContext* context, ImageInfo* image, ImageInfo* mask,
                             const PsObject* dataSource, int32_t interleaveType, FFs** maskStream,
                             FFs** imageStream) {
  FFsImageMaskMaster* m = gco::ccall<FFsImageMaskMasterCls::New>(
      FFsImageMaskMasterBind(), context, image, mask, dataSource, interleaveType);
  // The slaves hold the master: the caller keeps them, not the master.
  FFs* maskSlave = gco::vcall<FFsImageMaskMasterOp::MaskStream>(m);
  FFs* imageSlave = gco::vcall<FFsImageMaskMasterOp::ImageStream>(m);
  // Drops the use that came with New. The two slave pointers were fetched first, and the slaves'
  // own uses now keep the master alive.
  GCO_Discard(m);
  *maskStream = maskSlave;
  *imageStream = imageSlave;
}

namespace {

// A file whose data are a TIFF or JPEG image is read through its decoder
// (for devices that ask for it): answers the stream to read, taking over
// the caller's use of `file`.
FFs* SniffImageFile(InterpContext* context, ImageInfo* info, FFs* file) {
  // The document itself is no image file.
  if (!info || !context->DevCaps.file_image_data || file == context->TopInputFile) return file;
  // Probing reads from the file and has to be undone if it fails, so only a file that can seek is
  // tried.
  if (SafeCast<FFsOS>(file) && FFS_IsRandom(file)) {
    const int64_t position = FFsTell(file);
    // Decoders start at the first byte of the file, wherever the program had read to. The saved
    // position matters only when the file turns out to be neither format.
    FFsSeek(file, 0, FFS_BEGIN);
    if (FFsTiff* tiff = FFsTiffNewReader(file, FFS_READ)) {
      // The decoder's sample depth replaces the one the document gave.
      info->BitsPerComponent = static_cast<int32_t>(FFsTiffBitsPerSample(tiff));
      // The decoder is returned in place of the file, so the caller's use of the file is given up
      // here.
      GCO_Discard(file);
      return gco::Up<FFs>(tiff);
    }
    // The TIFF attempt may have moved the position, so the JPEG attempt starts again from the
    // beginning.
    FFsSeek(file, 0, FFS_BEGIN);
    if (FFsJpeg* jpeg = FFsJpegNew(file, 0, 0, 0, FFS_READ)) {
      uint32_t n = 0;
      int header = 0;
      rt_TryBlock blk;
      RT_TRY(blk) { header = FFsJpegGetInfo(jpeg, nullptr, nullptr, &n); }
      RT_CATCH(blk) { header = 0; }  // not a JPEG file: read it as it is
      if (header != 0) {
        GCO_Discard(file);
        if (n != 4) return gco::Up<FFs>(jpeg);
        // Four-component JPEG files hold complemented samples.
        FFs* inverted = gco::Up<FFs>(FFsInvertNew(gco::Up<FFs>(jpeg), FFS_READ));
        GCO_Discard(jpeg);
        return inverted;
      } else {
        GCO_Discard(jpeg);
        // Back to where the program stood, so that the raw samples are read from the right place.
        FFsSeek(file, position, FFS_BEGIN);
        return file;
      }
    } else {
      FFsSeek(file, position, FFS_BEGIN);
      return file;
    }
  }
  return file;
}

}  // namespace

FFs* psimage_onesource(InterpContext* context, ImageInfo* info, const PsObject* dataSource) {
  if (!dataSource) PS_THROW(kPse_typecheck);
  switch (dataSource->type) {
    case kPsArray:
    case kPsSeqArray:
      // Only an executable array is a procedure; a literal one leaves the switch and ends in the
      // typecheck below.
      if (!ps_is_exec(*dataSource)) break;
      if (FFsProc* p = FFsProcNew(dataSource, context)) {
        gco::Up<FFs>(p)->Mode = FFS_READ;
        return gco::Up<FFs>(p);
      }
      PS_THROW(kPse_ioerror);
    case kPsString:
      return gco::Up<FFs>(FFsPsStringNewRepeating(dataSource));
    case kPsFile: {
      // Every caller releases one use of the stream it gets; the file
      // object keeps its own.
      FFs* s = psf_stream_(context, dataSource, FFS_READ);
      GCO_Use(s);
      return SniffImageFile(context, info, s);
    }
    default:
      break;
  }
  PS_THROW(kPse_typecheck);
}

FFs* psimage_ds2ffs(InterpContext* context, ImageInfo* info, const PsObject* dataSource,
                    int multipleSources) {
  // This path needs a non-null info, whose width, depth and component count shape the merge; the
  // single-source path accepts null and then does no sniffing.
  if (multipleSources) return gco::Up<FFs>(FFsImageMultiNew(context, info, dataSource));
  return psimage_onesource(context, info, dataSource);
}

// These tables connect the functions above to the stream operations, so reading any of the streams
// ends up in its FillBuffer. The slave class has no New slot because SlaveMake builds its objects
// directly.
FFS_CLASS(FFsImageMulti, {
    .instance = {gco::slot<FFsOp::Destroy, FFsImageMulti_Destroy>(),        // releases the sources
                 gco::slot<FFsOp::FillBuffer, FFsImageMulti_FillBuffer>(),  // merges one row
                 gco::slot<FFsOp::FlushBuffer, ReadOnly>()},
    .klass = {gco::slot<FFsImageMultiCls::New, FFsImageMulti_New>()},
})

FFS_CLASS(FFsImageMaskMaster, {
    .instance = {gco::slot<FFsOp::Destroy, FFsImageMaskMaster_Destroy>(),        // the data stream
                 gco::slot<FFsOp::FillBuffer, FFsImageMaskMaster_FillBuffer>(),  // both slaves
                 gco::slot<FFsOp::FlushBuffer, ReadOnly>(),
                 gco::slot<FFsImageMaskMasterOp::MaskStream, FFsImageMaskMaster_MaskStream>(),
                 gco::slot<FFsImageMaskMasterOp::ImageStream, FFsImageMaskMaster_ImageStream>()},
    .klass = {gco::slot<FFsImageMaskMasterCls::New, FFsImageMaskMaster_New>()},
})

FFS_CLASS(FFsImageMaskSlave, {
    .instance = {gco::slot<FFsOp::Destroy, FFsImageMaskSlave_Destroy>(),        // drops the master
                 gco::slot<FFsOp::FillBuffer, FFsImageMaskSlave_FillBuffer>(),  // through the master
                 gco::slot<FFsOp::FlushBuffer, ReadOnly>()},
    .klass = {},
})
