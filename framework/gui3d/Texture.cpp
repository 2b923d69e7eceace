/*
 * Describes GPU textures whose handles are created, filled and released through TContext3D's
 * static calls. TTexture keeps its size, pixel format, style, filters and scale, and drops its
 * handle whenever size or pixel format changes, so the next Initialize builds storage of the new
 * shape. TTextureBitmap is a bitmap that asks the context for a texture on first use. It holds
 * that texture either owned or borrowed, and on every bitmap change it pushes its size, scale and
 * pixels into an owned texture.
 */
#include "framework/gui3d/Texture.h"

#include <cmath>

#include "framework/gui3d/Context3D.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"

namespace quorvel {

FW_CLASS_IMPL(TTexture, "Fw.Types3D")
FW_CLASS_IMPL(TTextureBitmap, "Fw.Types3D")

FW_CLASS_NO_MEMBERS(TTexture)
FW_CLASS_NO_MEMBERS(TTextureBitmap)

TTexture::~TTexture() {
  // A texture that never got a handle skips the context call entirely.
  if (FHandle == 0) return;
  Quietly("TTexture: releasing the texture", [&] { TContext3D::FinalizeTexture(this); });
}

void TTexture::Assign(TPersistent* Source) {
  if (Source == this) return;
  // Copying from another texture copies settings only, never pixels or the handle; when size and
  // format already match, this texture keeps its own handle and contents.
  if (auto* tex = dynamic_cast<TTexture*>(Source)) {
    SetSize(tex->FWidth, tex->FHeight);
    SetPixelFormat(tex->FPixelFormat);
    FStyle = tex->FStyle;
    FMinFilter = tex->FMinFilter;
    FMagFilter = tex->FMagFilter;
    FTextureScale = tex->FTextureScale;
    return;
  }
  // A bitmap source also uploads its pixels, unlike a texture source.
  if (auto* bmp = dynamic_cast<TBitmap*>(Source)) {
    AssignFromBitmap(bmp);
    return;
  }
  TPersistent::Assign(Source);
}

void TTexture::AssignFromBitmap(TBitmap* ABitmap) {
  SetSize(ABitmap->GetWidth(), ABitmap->GetHeight());
  SetPixelFormat(ABitmap->GetPixelFormat());
  FTextureScale = ABitmap->GetBitmapScale();
  if (IsEmpty()) return;
  if (FHandle == 0) Initialize();
  // Initialize may fail to produce a handle, and render targets receive no upload here, so both
  // cases stop before mapping the bitmap.
  if (FHandle == 0 || FStyle.Contains(TTextureStyle::RenderTarget)) return;
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) return;
  // Unmaps on every exit, including an exception from UpdateTexture.
  auto unmap = Finally([&] { ABitmap->Unmap(data); });
  UpdateTexture(data.Data, data.Pitch);
}

void TTexture::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0)
    throw EArgumentOutOfRangeException("TTexture.SetSize: negative size");
  // An unchanged size keeps the handle; any change finalizes it because the GPU storage has the
  // old dimensions.
  if (AWidth == FWidth && AHeight == FHeight) return;
  Finalize();
  FWidth = AWidth;
  FHeight = AHeight;
}

void TTexture::SetPixelFormat(TPixelFormat Value) {
  if (Value == FPixelFormat) return;
  Finalize();
  FPixelFormat = Value;
}

void TTexture::SetTextureScale(float AScale) {
  // The negated comparison also rejects NaN, and isfinite rejects infinity, so 0, -1, NaN and
  // infinity all throw.
  if (!(AScale > 0) || !std::isfinite(AScale))
    throw EArgumentOutOfRangeException("TTexture.SetTextureScale: scale must be positive");
  FTextureScale = AScale;
}

void TTexture::Initialize() { TContext3D::InitializeTexture(this); }

void TTexture::Finalize() {
  // A no-op without a handle, so the setters may call it on a texture never initialized.
  if (FHandle != 0) TContext3D::FinalizeTexture(this);
}

void TTexture::UpdateTexture(const void* Bits, int32_t Pitch) { TContext3D::UpdateTexture(this, Bits, Pitch); }

// --- TTextureBitmap ------------------------------------------------------------------------

TTextureBitmap::TTextureBitmap(int32_t AWidth, int32_t AHeight) : TBitmap(AWidth, AHeight) {}

TTextureBitmap::~TTextureBitmap() { ReleaseTexture(); }

TTexture* TTextureBitmap::GetTexture() {
  if (!FTexture) {
    // When the context returns null, the slot stays empty and the next call tries again.
    if (TTexture* made = TContext3D::BitmapToTexture(this)) FTexture.ResetOwned(made);
  }
  return FTexture.get();
}

void TTextureBitmap::DestroyResources() { ReleaseTexture(); }

void TTextureBitmap::SetTextureSlot(TTexture* ATexture, bool AOwned) {
  // Passing the texture already held must not free it, so only a different previous texture is
  // released; Release then detaches the current one so it can be reinstalled with the new
  // ownership.
  if (ATexture != FTexture.get()) ReleaseTexture();
  FTexture.Release();
  if (!ATexture) return;
  if (AOwned)
    FTexture.ResetOwned(ATexture);
  else
    FTexture.ResetBorrowed(ATexture);
}

void TTextureBitmap::ReleaseTexture() noexcept {
  const bool owned = FTexture.Owns();
  TTexture* tex = FTexture.Release();
  // A borrowed texture is only detached, never freed.
  if (owned) FreeQuietly(tex, "TTextureBitmap: texture");
}

void TTextureBitmap::BitmapChanged() {
  // Only an owned texture is resized and refreshed; a borrowed one is left as its owner set it.
  if (FTexture.Owns()) {
    FTexture->SetSize(FWidth, FHeight);
    FTexture->SetTextureScale(FBitmapScale);
    if (!IsEmpty() && !FTexture->GetStyle().Contains(TTextureStyle::RenderTarget)) {
      if (FTexture->GetHandle() == 0) FTexture->Initialize();
      // The pitch assumes 4 bytes per pixel in packed rows: a width of 100 gives 400.
      if (FTexture->GetHandle() != 0) FTexture->UpdateTexture(Pixels().data(), FWidth * 4);
    }
  }
  TBitmap::BitmapChanged();
}

}  // namespace quorvel
