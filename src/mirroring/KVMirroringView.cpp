/*
 * Draws decoded frames of three planes (luma and two chroma) into a GL renderbuffer and hands the
 * result to the surface, which presents it as an image. Each picture takes one of two paths: GL
 * shaders that turn the planes into colour, or a CPU converter that writes pixels straight into
 * the surface. Two locks split the state: glMutex_ guards the surface and every GL object, and
 * geometryMutex_ guards scale, offset, vertices, backing size and the handlers. Where both are
 * needed, glMutex_ is always taken first. commonInitialize builds the objects once, layoutSubviews
 * gives the renderbuffer new storage when the size changes, and render draws each frame, skips one
 * that repeats the last, then schedules a redisplay on the main run loop.
 */
#include "mirroring/KVMirroringView.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "mirroring/KVVideoFrame.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"

namespace {
// Lower-left, lower-right, upper-left, upper-right: the picture's first row is shown at the top.
constexpr GLfloat kTextureCoordinates[8] = {0, 1, 1, 1, 0, 0, 1, 0};
// The orthographic projection for left -1, right 1, bottom 1, top -1, near -1, far 1 (column-major):
// the picture is drawn upside down, its first row at GL's row 0, which the read-back takes first, so the
// rows need no flipping afterwards.
constexpr GLfloat kProjection[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
// Fixed attribute indices, bound in loadShaders before the link, so the vertex pointers in
// drawWithShader reach the shader's position and texcoord inputs.
constexpr GLuint kAttributePosition = 0;
constexpr GLuint kAttributeTexcoord = 1;

// Makes the context current for the scope of one GL section and releases it after.
class CurrentContext {
public:
    // ok_ is true only when there is a surface and makeCurrent succeeded; the destructor releases
    // the context only then.
    explicit CurrentContext(platform::gl::GLSurface* surface) : ok_(surface != nullptr && surface->makeCurrent()) {}
    ~CurrentContext() {
        if (ok_) platform::gl::GLSurface::clearCurrent();
    }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
};

// Whether two frames hold the same picture: a display that shows a still screen keeps sending it.
bool samePicture(const KVVideoFrame& a, const KVVideoFrame& b) {
    // Sizes are compared first, so memcmp reads only within both planes; planes that share one
    // buffer match without a read. A still 1920 x 1080 screen costs 2,073,600 luma and 2 x 518,400
    // chroma bytes per comparison.
    const auto same = [](KVVideoFrame::Plane x, KVVideoFrame::Plane y) {
        return x.size() == y.size() && (x.data() == y.data() || std::memcmp(x.data(), y.data(), x.size()) == 0);
    };
    return &a == &b || (a.width() == b.width() && a.height() == b.height() && same(a.luma(), b.luma()) &&
                        same(a.chromaB(), b.chromaB()) && same(a.chromaR(), b.chromaR()));
}

// Mesa's CPU rasterisers name themselves in GL_RENDERER.
bool isSoftwareRenderer() {
    // Needs a current context, which commonInitialize holds when it calls this. A null name counts
    // as a hardware renderer; the name is lowercased so the match ignores case.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer == nullptr) return false;
    std::string name(renderer);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
           name.find("swrast") != std::string::npos;
}

// Lets setOffset and addOffset turn away a point with an infinite or NaN coordinate.
bool isFinite(const platform::graphics::Point& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

GLuint compileShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    // GL_INVALID_ENUM means the shader type is not supported. Every failure returns 0, which
    // callers treat as "no shader"; the compiler's log is not fetched.
    if (shader == 0 || glGetError() == GL_INVALID_ENUM) {
        KVLog("Failed to create shader %d", static_cast<int>(type));
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE) {
        glDeleteShader(shader);
        KVLog("Failed to compile shader:\n");
        return 0;
    }
    return shader;
}
}  // namespace

std::shared_ptr<KVMirroringView> KVMirroringView::create(const Rect& frame, double contentScale,
                                                         Conversion conversion) {
    // The only way to build the view through a shared owner; scheduleDisplay depends on
    // weak_from_this finding one.
    return platform::foundation::makeReleasedOnMain<KVMirroringView>(frame, contentScale, conversion);
}

KVMirroringView::KVMirroringView(const Rect& frame, double contentScale, Conversion conversion)
    : View(frame), conversion_(conversion) {
    // A non-positive scale falls back to the screen's, and to 1.0 if that is not positive either.
    if (contentScale <= 0) contentScale = platform::ui::Application::shared().screenScale();
    {
        std::lock_guard lock(geometryMutex_);
        frameSize_ = bounds().size;
        geometry_.contentScale = contentScale > 0 ? contentScale : 1.0;
    }
    commonInitialize();
}

KVMirroringView::~KVMirroringView() {
    // Holding the GL lock keeps any render from running while the objects are deleted. The surface
    // goes last because deleteGLObjects must make it current.
    std::lock_guard lock(glMutex_);
    deleteGLObjects();
    surface_.reset();
}

void KVMirroringView::deleteGLObjects() {
    // Without a surface or a current context nothing can be deleted, and the names are left as
    // they are.
    if (!surface_) return;
    CurrentContext current(surface_.get());
    if (!current) return;
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (renderbuffer_ != 0) glDeleteRenderbuffers(1, &renderbuffer_);
    if (program_ != 0) glDeleteProgram(program_);
    // bindTexture generates all three textures in one call, so the first name stands for all of
    // them.
    if (textures_[0] != 0) glDeleteTextures(3, textures_.data());
    framebuffer_ = renderbuffer_ = program_ = 0;
    textures_ = {0, 0, 0};
    textureSize_ = {0, 0};
}

void KVMirroringView::commonInitialize() {
    std::lock_guard lock(glMutex_);
    Size points;
    double contentScale = 1.0;
    {
        std::lock_guard g(geometryMutex_);
        // Every set-up starts from the unzoomed, unshifted picture.
        geometry_.scale = 1.0;
        geometry_.offset = {0, 0};
        points = frameSize_;
        contentScale = geometry_.contentScale;
    }

    std::string error;
    // On failure setupError_ keeps the reason and setUp_ stays false. render then returns at once,
    // because surface_ is null or program_ is 0.
    surface_ = platform::gl::GLSurface::create(&error);
    if (!surface_) {
        setupError_ = error;
        KVLog("failed to setup EAGLContext");
        return;
    }
    surface_->setContentScale(contentScale);
    surface_->setDrawableSize(points);
    // Matches kProjection: GL's row 0 holds the picture's first row.
    surface_->setDrawnUpsideDown(true);  // see kProjection
    CurrentContext current(surface_.get());
    if (!current) {
        setupError_ = "the context cannot be made current";
        KVLog("failed to setup EAGLContext");
        return;
    }

    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &renderbuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    // The surface supplies the storage; for a view not laid out yet its size reads back as 0 x 0.
    surface_->renderbufferStorage();
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    {
        std::lock_guard g(geometryMutex_);
        geometry_.backingWidth = width;
        geometry_.backingHeight = height;
    }
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // A view laid out later starts with no area; its storage comes with layoutSubviews.
    const bool empty = width == 0 || height == 0;
    // An incomplete framebuffer or a GL error is fatal only when there is storage; a 0 x 0 one is
    // expected to be incomplete until layoutSubviews.
    if (status != GL_FRAMEBUFFER_COMPLETE && !empty) {
        KVLog("failed to make complete framebuffer object %x", status);
        setupError_ = "incomplete framebuffer";
        return;
    }
    const GLenum glError = glGetError();
    if (glError != GL_NO_ERROR && !empty) {
        KVLog("failed to setup GL %x", glError);
        setupError_ = "GL error at set-up";
        return;
    }
    // The shaders are built on both paths, since render requires program_ to be non-zero even for
    // CPU conversion.
    if (!loadShaders()) {
        setupError_ = "the shaders did not build";
        return;
    }
    {
        std::lock_guard g(geometryMutex_);
        // A quad over the whole viewport until the first frame gives the geometry a picture size.
        vertices_ = {-1, -1, 1, -1, -1, 1, 1, 1};
    }
    // Conversion::automatic is resolved once, here, while the context is current for the renderer
    // query.
    if (conversion_ == Conversion::automatic)
        conversion_ = isSoftwareRenderer() ? Conversion::cpu : Conversion::shader;
    if (conversion_ == Conversion::cpu) {
        const unsigned cores = std::thread::hardware_concurrency();
        // One to four converter threads: an unknown core count (0) gives 1, and 16 cores give 4.
        converter_ = std::make_unique<KVVideoConverter>(static_cast<int>(std::clamp(cores, 1u, 4u)));
    }
    // Reached only when every step above succeeded.
    setUp_.store(true);
    KVLog("OK setup GL");
    KVLog("video conversion: %s", conversion_ == Conversion::cpu ? "cpu" : "shader");
}

bool KVMirroringView::loadShaders() {
    // The program exists before the shaders are compiled. Every failure deletes it and sets
    // program_ back to 0, so 0 always means "no program".
    program_ = glCreateProgram();
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragmentShader = 0;
    if (vertexShader != 0) {
        fragmentShader = compileShader(GL_FRAGMENT_SHADER, kFragmentShader);
        if (fragmentShader == 0) glDeleteShader(vertexShader);
    }
    if (vertexShader == 0 || fragmentShader == 0) {
        glDeleteProgram(program_);
        program_ = 0;
        return false;
    }
    glAttachShader(program_, vertexShader);
    glAttachShader(program_, fragmentShader);
    // The indices must be bound before glLinkProgram to take effect.
    glBindAttribLocation(program_, kAttributePosition, "position");
    glBindAttribLocation(program_, kAttributeTexcoord, "texcoord");
    glLinkProgram(program_);

    bool ok = true;
    GLint status = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
        KVLog("Failed to link program %d", static_cast<int>(program_));
        ok = false;
    } else {
        // Uniforms are resolved even when validation fails, but the program is then deleted below
        // anyway.
        glValidateProgram(program_);
        glGetProgramiv(program_, GL_VALIDATE_STATUS, &status);
        if (status == GL_FALSE) {
            KVLog("Failed to validate program %d", static_cast<int>(program_));
            ok = false;
        }
        resolveUniforms(program_);
    }
    // The linked program does not need its shaders' own objects, so they are released on both
    // outcomes.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    if (!ok) {
        glDeleteProgram(program_);
        program_ = 0;
        return false;
    }
    KVLog("OK setup GL programm");
    return true;
}

// A name the program lacks gives location -1, and GL ignores glUniform calls on -1.
void KVMirroringView::resolveUniforms(unsigned program) {
    matrixUniform_ = glGetUniformLocation(program, "modelViewProjectionMatrix");
    samplerUniforms_[0] = glGetUniformLocation(program, "s_texture_y");
    samplerUniforms_[1] = glGetUniformLocation(program, "s_texture_u");
    samplerUniforms_[2] = glGetUniformLocation(program, "s_texture_v");
}

std::string KVMirroringView::setupError() const {
    std::lock_guard lock(glMutex_);
    return setupError_;
}

std::shared_ptr<KVVideoRendering> KVMirroringView::renderingView() const {
    std::lock_guard lock(geometryMutex_);
    return renderingView_.lock();
}

void KVMirroringView::setRenderingView(std::weak_ptr<KVVideoRendering> view) {
    std::lock_guard lock(geometryMutex_);
    renderingView_ = std::move(view);
}

double KVMirroringView::contentScaleFactor() const {
    std::lock_guard lock(geometryMutex_);
    return geometry_.contentScale;
}

// A non-positive scale becomes 1.0. The relayout passes the new scale on to the surface and
// resizes the storage.
void KVMirroringView::setContentScaleFactor(double scale) {
    {
        std::lock_guard lock(geometryMutex_);
        geometry_.contentScale = scale > 0 ? scale : 1.0;
    }
    setNeedsLayout();
}

// Layout: GL lock first, then the geometry lock, as everywhere else.
void KVMirroringView::layoutSubviews() {
    std::lock_guard lock(glMutex_);
    Size points = bounds().size;
    double contentScale = 1.0;
    {
        std::lock_guard g(geometryMutex_);
        // frameSize_ is kept even when GL failed, so rvscale still works.
        frameSize_ = points;
        contentScale = geometry_.contentScale;
    }
    // After a failed set-up there is no framebuffer to resize.
    if (!surface_ || framebuffer_ == 0) return;
    surface_->setContentScale(contentScale);
    surface_->setDrawableSize(points);
    CurrentContext current(surface_.get());
    if (!current) return;
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    surface_->renderbufferStorage();
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    {
        std::lock_guard g(geometryMutex_);
        geometry_.backingWidth = width;
        geometry_.backingHeight = height;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        KVLog("failed to make complete framebuffer object %x", status);
    } else {
        KVLog("OK setup GL framebuffer %d:%d", width, height);
    }
    // Forgetting the cleared place makes the next shader draw clear the whole renderbuffer.
    cleared_.reset();  // new storage: its pixels are undefined
    // The vertices depend on the new backing size.
    updateVertices();
    // Nothing is drawn until the next frame comes.
}

void KVMirroringView::updateVertices() {
    std::lock_guard lock(geometryMutex_);
    vertices_ = geometry_.vertices();
}

// Like updateVertices, but takes the geometry's fitted vertices.
void KVMirroringView::updateVertices_bak() {
    std::lock_guard lock(geometryMutex_);
    vertices_ = geometry_.fittedVertices();
}

// Runs with the GL lock for the whole draw and read-back. Presenting, counting and the frame-drawn
// handler come only after a draw that was not skipped.
void KVMirroringView::render(std::shared_ptr<const KVVideoFrame> frame) {
    if (!frame) return;
    {
        std::lock_guard lock(glMutex_);
        if (!surface_ || program_ == 0) return;
        std::array<float, 8> vertices;
        int width = 0, height = 0;
        platform::gl::PixelRect area;
        Rect picture;  // the whole picture's place in backing pixels
        {
            std::lock_guard g(geometryMutex_);
            // The vertices are recomputed with this frame's size, so a change of picture size
            // shows at once.
            geometry_.frameWidth = frame->width();
            geometry_.frameHeight = frame->height();
            vertices_ = geometry_.vertices();
            vertices = vertices_;
            width = static_cast<int>(geometry_.backingWidth);
            height = static_cast<int>(geometry_.backingHeight);
            const Rect shown = geometry_.shownPixelRect();
            area = {static_cast<int>(shown.origin.x), static_cast<int>(shown.origin.y),
                    static_cast<int>(shown.size.width), static_cast<int>(shown.size.height)};
            // The shown fractions scale to backing pixels: a left of 0.25 on an 800-pixel-wide
            // backing puts the picture at x = 200.
            picture = {geometry_.shownLeft() * geometry_.backingWidth,
                       geometry_.shownTop() * geometry_.backingHeight,
                       geometry_.shownWidth() * geometry_.backingWidth,
                       geometry_.shownHeight() * geometry_.backingHeight};
        }
        // The same picture at the same place: what was presented last still shows it, so neither the
        // draw nor the read-back is repeated.
        if (lastDrawn_ && lastDrawn_->vertices == vertices && lastDrawn_->width == width &&
            lastDrawn_->height == height && samePicture(*lastDrawn_->frame, *frame)) {
            // The newer frame is kept for the next comparison. An unchanged frame returns before
            // drawnFrames_, the redisplay and the frame-drawn handler.
            lastDrawn_->frame = std::move(frame);
            ++unchangedFrames_;
            return;
        }
        // Forgotten before the draw, so a draw that fails leaves no match for the next frame.
        lastDrawn_.reset();
        // Handlers are copied under the geometry lock and called without it.
        std::function<void(const DrawStages&)> stagesHandler;
        {
            std::lock_guard g(geometryMutex_);
            stagesHandler = drawStagesHandler_;
        }
        using Clock = std::chrono::steady_clock;
        const auto since = [](Clock::time_point from) {
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        };
        DrawStages stages;
        auto stageStart = Clock::now();
        if (converter_) {
            // CPU path: the converter writes the shown part of the picture straight into the
            // surface's pixels, with target as the row start and stride the row length in bytes.
            const bool presented = surface_->presentPixels(
                width, height, area,
                [&](uint8_t* target, size_t stride, const platform::gl::PixelRect& shown) {
                    return converter_->convert(*frame, picture, shown, target, stride);
                });
            // A failed conversion is neither counted nor reported.
            if (!presented) return;  // planes of the wrong size, or nothing of the picture shown
            lastDrawn_ = LastDrawn{frame, vertices, width, height};
            if (stagesHandler) {
                stages.drawMs = since(stageStart);
                stagesHandler(stages);
            }
        } else if (!drawWithShader(frame, vertices, width, height, area, stagesHandler)) {
            return;
        }
    }
    // Runs after the GL lock is released, so the redisplay request and the handler never wait on
    // GL.
    ++drawnFrames_;
    scheduleDisplay();
    std::function<void(const KVVideoFrame&)> handler;
    {
        std::lock_guard g(geometryMutex_);
        handler = frameDrawnHandler_;
    }
    if (handler) handler(*frame);
}

// Called by render with the GL lock held; false means no new picture, and render then skips
// presenting and the handler.
bool KVMirroringView::drawWithShader(const std::shared_ptr<const KVVideoFrame>& frame,
                                     const std::array<float, 8>& vertices, int width, int height,
                                     const platform::gl::PixelRect& area,
                                     const std::function<void(const DrawStages&)>& stagesHandler) {
    {
        using Clock = std::chrono::steady_clock;
        const auto since = [](Clock::time_point from) {
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        };
        DrawStages stages;
        auto stageStart = Clock::now();
        CurrentContext current(surface_.get());
        if (!current) return false;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        // The viewport covers the whole backing; the scissor below narrows the pixels that are
        // written.
        glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        // Only the pixels the picture covers are drawn and read back: the bars around it are black in
        // the presented image already (drawn upside down, GL's rows are the picture's). The renderbuffer
        // keeps its pixels between draws and a picture at the same place covers the same ones, so it is
        // cleared only when the place or the storage changes (a partial clear would cost a pass over the
        // picture's pixels on llvmpipe; a whole one is cheap).
        const ClearedPlace place{vertices, width, height};
        if (cleared_ != place) {
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            cleared_ = place;
        }
        // From here on only the picture's pixels are drawn.
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.x, area.y, area.width, area.height);
        glUseProgram(program_);
        // The scissor is switched off on this early return too, so the next whole clear is not cut
        // short.
        if (!bindTexture(*frame)) {
            glDisable(GL_SCISSOR_TEST);
            return false;  // planes of the wrong size: nothing new to show
        }
        if (stagesHandler) {
            stages.uploadMs = since(stageStart);
            stageStart = Clock::now();
        }
        glUniformMatrix4fv(matrixUniform_, 1, GL_FALSE, kProjection);
        glVertexAttribPointer(kAttributePosition, 2, GL_FLOAT, GL_FALSE, 0, vertices.data());
        glEnableVertexAttribArray(kAttributePosition);
        glVertexAttribPointer(kAttributeTexcoord, 2, GL_FLOAT, GL_FALSE, 0, kTextureCoordinates);
        glEnableVertexAttribArray(kAttributeTexcoord);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisable(GL_SCISSOR_TEST);
        if (stagesHandler) {
            // glFinish only when timing is asked for, so drawMs includes the GPU's work; without a
            // handler the draw does not stall.
            glFinish();
            stages.drawMs = since(stageStart);
            stageStart = Clock::now();
        }
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
        // lastDrawn_ is set only when presenting succeeded, yet the draw still returns true. An
        // identical frame after a failed present is therefore drawn again.
        if (surface_->presentRenderbuffer(area)) lastDrawn_ = LastDrawn{frame, vertices, width, height};
        if (stagesHandler) {
            stages.readBackMs = since(stageStart);
            stagesHandler(stages);
        }
    }
    return true;
}

void KVMirroringView::scheduleDisplay() {
    std::weak_ptr<View> weak = weak_from_this();
    if (weak.expired()) return;  // not held by anyone yet (being built)
    // setNeedsDisplay runs on the main thread. The weak reference lets a view freed in the
    // meantime go untouched.
    platform::foundation::RunLoop::main().async([weak] {
        if (auto view = weak.lock()) view->setNeedsDisplay();
    });
}

// With w = 1921 and h = 1081 the luma plane must hold 2,076,601 bytes and each chroma plane 960 x
// 540 = 518,400 bytes.
bool KVMirroringView::bindTexture(const KVVideoFrame& frame) {
    const int w = frame.width(), h = frame.height();
    // Chroma planes of (w / 2) x (h / 2): for an odd size that is what the decoder packs.
    const size_t lumaSize = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t chromaSize = static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
    if (w <= 0 || h <= 0 || frame.luma().size() != lumaSize || frame.chromaB().size() != chromaSize ||
        frame.chromaR().size() != chromaSize) {
        return false;
    }
    // Rows are tightly packed, and a chroma width such as 960 / 2 = 480 or an odd one is not a
    // multiple of GL's default alignment of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (textures_[0] == 0) glGenTextures(3, textures_.data());
    // glGenTextures may leave the names 0 on failure; then nothing is uploaded.
    if (textures_[0] == 0) return false;
    const uint8_t* planes[3] = {frame.luma().data(), frame.chromaB().data(), frame.chromaR().data()};
    const int widths[3] = {w, w / 2, w / 2};
    const int heights[3] = {h, h / 2, h / 2};
    // Pictures of the size before replace the textures' content in their storage; a new size allocates.
    const bool sameSize = textureSize_ == std::pair{w, h};
    textureSize_ = {w, h};
    for (int i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(i)]);
        if (sameSize) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], heights[i], GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         planes[i]);
        }
        // The filters and clamping are set on every upload, on each of the three textures.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // Texture units 0, 1 and 2 feed the samplers for y, u and v, in the order resolveUniforms read
    // them.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(i)]);
        glUniform1i(samplerUniforms_[static_cast<size_t>(i)], i);
    }
    return true;
}

double KVMirroringView::scale() const {
    std::lock_guard lock(geometryMutex_);
    return geometry_.scale;
}

void KVMirroringView::setScale(double scale) {
    // A scale or offset that is not a number would blank the picture and put every touch at 0,0 for good.
    if (!std::isfinite(scale)) return;
    std::lock_guard lock(geometryMutex_);
    geometry_.scale = scale;
    // The offset is constrained again because the allowed range depends on the scale.
    geometry_.offset = geometry_.constrainedOffset(geometry_.offset);
    vertices_ = geometry_.vertices();
}

void KVMirroringView::addScale(double factor) {
    std::lock_guard lock(geometryMutex_);
    // The product is checked before anything changes: scale 2 with factor 1.5 becomes 3, and an
    // overflow to infinity is ignored.
    if (!std::isfinite(geometry_.scale * factor)) return;
    geometry_.scale *= factor;
    geometry_.offset = geometry_.constrainedOffset(geometry_.offset);
    vertices_ = geometry_.vertices();
}

KVVideoRendering::Point KVMirroringView::offset() const {
    std::lock_guard lock(geometryMutex_);
    return geometry_.offset;
}

void KVMirroringView::setOffset(Point offset) {
    if (!isFinite(offset)) return;
    std::lock_guard lock(geometryMutex_);
    geometry_.offset = geometry_.constrainedOffset(offset);
    vertices_ = geometry_.vertices();
}

void KVMirroringView::addOffset(Point delta) {
    std::lock_guard lock(geometryMutex_);
    // The sum is checked before it is constrained, so a non-finite result leaves the offset as it
    // was.
    if (!isFinite(geometry_.offset + delta)) return;
    geometry_.offset = geometry_.constrainedOffset(geometry_.offset + delta);
    vertices_ = geometry_.vertices();
}

void KVMirroringView::constrainOffset() {
    std::lock_guard lock(geometryMutex_);
    // vertices_ is not refreshed here; the next render recomputes it from the geometry.
    geometry_.offset = geometry_.constrainedOffset(geometry_.offset);
}

KVVideoRendering::Point KVMirroringView::pointInContentFrame(Point viewPoint) const {
    std::lock_guard lock(geometryMutex_);
    return geometry_.pointInContentFrame(viewPoint);
}

KVVideoRendering::Point KVMirroringView::pointInRenderingView(Point picturePixel) const {
    std::lock_guard lock(geometryMutex_);
    return geometry_.pointInRenderingView(picturePixel);
}

bool KVMirroringView::isInsideContentFrame(Point viewPoint) const {
    std::lock_guard lock(geometryMutex_);
    return geometry_.isInsideContentFrame(viewPoint);
}

double KVMirroringView::rvscale() const {
    std::lock_guard lock(geometryMutex_);
    // Uses the view size from the last layout, not the backing pixels.
    return geometry_.rvscale(frameSize_.width, frameSize_.height);
}

KVVideoGeometry KVMirroringView::geometry() const {
    std::lock_guard lock(geometryMutex_);
    return geometry_;
}

std::array<float, 8> KVMirroringView::vertices() const {
    std::lock_guard lock(geometryMutex_);
    return vertices_;
}

int KVMirroringView::backingWidth() const {
    std::lock_guard lock(geometryMutex_);
    return static_cast<int>(geometry_.backingWidth);
}

int KVMirroringView::backingHeight() const {
    std::lock_guard lock(geometryMutex_);
    return static_cast<int>(geometry_.backingHeight);
}

KVMirroringView::ImagePtr KVMirroringView::presentedImage() const {
    // Under the surface's own image lock only: the GL lock is held by the rendering thread for a whole
    // draw and read-back, and the main thread asks for the picture on every frame. The surface is made
    // in the constructor and goes only with the view.
    return surface_ ? surface_->presentedImage() : nullptr;
}

// Stored under the geometry lock; render copies the handler and calls it outside both locks.
void KVMirroringView::setFrameDrawnHandler(std::function<void(const KVVideoFrame&)> handler) {
    std::lock_guard lock(geometryMutex_);
    frameDrawnHandler_ = std::move(handler);
}

void KVMirroringView::setDrawStagesHandler(std::function<void(const DrawStages&)> handler) {
    std::lock_guard lock(geometryMutex_);
    drawStagesHandler_ = std::move(handler);
}

void KVMirroringView::setPresentHandler(std::function<void(const ImagePtr&)> handler) {
    // Without a surface, after a failed set-up, the handler is dropped.
    if (surface_) surface_->setPresentHandler(std::move(handler));
}
