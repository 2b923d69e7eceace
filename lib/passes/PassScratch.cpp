/*
 * Keeps one render-target texture that matches a pass's output in size and format, and attaches a
 * texture as the only colour target of a pass's renderer. The scratch texture is reused while it
 * still matches and is made again only when the output's size or format changes.
 */
#include "lib/passes/PassScratch.h"

#include "framework/rtl/Finally.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffersFrameBuffers.h"
#include "lib/context/ContextTexturing.h"
#include "lib/passes/Controller.h"

namespace quorvel {

namespace {

// Formats match when components, pixel format and data type all agree. The caller checks size
// separately.
bool SameFormat(const TQuorvelTexture* A, const TQuorvelTexture* B) {
  return A->GetComponents() == B->GetComponents() && A->GetFormat() == B->GetFormat() &&
         A->GetDataType() == B->GetDataType();
}

}  // namespace

TPassScratch::~TPassScratch() { Release(); }

TTexture* TPassScratch::For(TTexture* AOutput) {
  if (!AOutput) return nullptr;
  auto* output = dynamic_cast<TQuorvelTexture*>(AOutput);
  auto* current = dynamic_cast<TQuorvelTexture*>(FTexture.get());
  // Reused when width and height match and, for an engine texture output, the format matches too.
  // An output of another texture class is matched by size alone.
  if (current && current->GetWidth() == AOutput->GetWidth() && current->GetHeight() == AOutput->GetHeight() &&
      (!output || SameFormat(current, output)))
    return current;
  Release();
  TQuorvelTexture* texture = TQuorvelTexture::Create();
  FTexture.reset(texture);
  // A non-engine output passes on only its filters and size, so the scratch keeps the default
  // format of a new texture.
  if (output) texture->CopyFormatFrom(*output);
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetMinFilter(AOutput->GetMinFilter());
  texture->SetMagFilter(AOutput->GetMagFilter());
  texture->SetSize(AOutput->GetWidth(), AOutput->GetHeight());
  return texture;
}

void TPassScratch::Release() noexcept { FreeQuietlyAndNil(FTexture, "pass scratch texture"); }

void TPassScratch::AttachTarget(TQuorvelRenderPassController* APass, TTexture* ATexture) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(APass->RendererContext());
  // A renderer without an engine context gets no attachment.
  if (!ctx) return;
  ctx->AttachTextureToDefaultBuffer(ATexture, TRenderTarget::Color_0);
  if (TFrameBufferObject* fbo = APass->GetFBO()) fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
}

}  // namespace quorvel
