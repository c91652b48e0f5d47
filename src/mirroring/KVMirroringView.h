#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "mirroring/KVVideoConverter.h"
#include "mirroring/KVVideoGeometry.h"
#include "mirroring/KVVideoRendering.h"
#include "platform/gl/GLSurface.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

// The video view: an OpenGL ES 2.0 surface that uploads the three planes of a frame as textures,
// converts them to RGB in a fragment shader, fits the picture into the view keeping its aspect ratio,
// zooms it between 1.0 and 2.5 and pans it within limits, and converts points between the view and
// the picture. Drawing "presents" by reading the picture back into an image (presentedImage()); a frame
// that holds the picture already presented, at the same place, is neither drawn nor read back again.
// A draw clears, draws and reads back only the backing pixels the picture covers (its fitted, zoomed
// rectangle cut to the view), so its cost follows the picture's visible pixels; the bars beside it are
// made black in the image once, when the picture's place changes.
//
// Where OpenGL is itself a software rasteriser (Mesa's llvmpipe, softpipe, swrast) the shading is CPU
// work at ~20 ns a pixel; the view then converts and scales on the CPU with libswscale instead (a few ns
// a pixel), into the same presented image, covering the same area. GL still sets up the backing.
//
// GL work happens on the main thread (set-up, layout) and on the rendering thread (drawing); each takes
// the view's GL lock, makes the context current, draws, and releases the context before unlocking.
// Zoom, pan, the conversions and the read-back picture use locks of their own, so they never wait for a
// draw; they are called on the main thread and on the transport's queue. A zoom or pan that is not a
// finite number is ignored. As a view of the tree it shows its last
// read-back picture as its content.
class KVMirroringView : public platform::ui::View, public KVVideoRendering {
public:
    using Size = platform::graphics::Size;
    using Rect = platform::graphics::Rect;
    using ImagePtr = platform::graphics::ImagePtr;
    using Point = platform::graphics::Point;

    static constexpr const char* kVertexShader =
        "attribute vec4 position; attribute vec2 texcoord; uniform mat4 modelViewProjectionMatrix; varying "
        "vec2 v_texcoord; void main() { gl_Position = modelViewProjectionMatrix * position; v_texcoord = "
        "texcoord.xy; }";
    static constexpr const char* kFragmentShader =
        "varying highp vec2 v_texcoord; uniform sampler2D s_texture_y; uniform sampler2D s_texture_u; "
        "uniform sampler2D s_texture_v; void main() { highp float y = texture2D(s_texture_y, v_texcoord).r; "
        "highp float u = texture2D(s_texture_u, v_texcoord).r - 0.5; highp float v = "
        "texture2D(s_texture_v, v_texcoord).r - 0.5; highp float r = y + 1.402 * v; highp float g = y - "
        "0.344 * u - 0.714 * v; highp float b = y + 1.772 * u; gl_FragColor = vec4(r,g,b,1.0); }";

    // How a frame becomes pixels: the shader, the CPU, or (automatic) the CPU where GL is a software
    // rasteriser and the shader elsewhere.
    enum class Conversion { automatic, shader, cpu };

    // A view with `frame` (points) at `contentScale` pixels per point (0: the screen's scale). Sets up
    // GL at once, on the main thread; when that fails the view stays blank (isSetUp() false,
    // setupError() says why).
    static std::shared_ptr<KVMirroringView> create(const Rect& frame, double contentScale = 0,
                                                   Conversion conversion = Conversion::automatic);
    explicit KVMirroringView(const Rect& frame, double contentScale = 0,
                             Conversion conversion = Conversion::automatic);
    ~KVMirroringView() override;
    KVMirroringView(const KVMirroringView&) = delete;
    KVMirroringView& operator=(const KVMirroringView&) = delete;

    bool isSetUp() const { return setUp_.load(); }
    // The conversion in use once set up: shader or cpu.
    Conversion conversion() const { return conversion_; }
    std::string setupError() const;

    // --- KVVideoRendering: the view is always working.
    bool start() override { return true; }
    void stop() override {}
    void prepare() override {}
    bool isWorking() const override { return true; }
    std::shared_ptr<KVVideoRendering> renderingView() const override;
    void setRenderingView(std::weak_ptr<KVVideoRendering> view) override;

    // --- Layout: the renderbuffer takes storage of the bounds' size; nothing is drawn until the next
    // frame. Main thread.
    double contentScaleFactor() const;
    void setContentScaleFactor(double scale);
    void layoutSubviews() override;
    // What the view tree draws: the last presented picture.
    ImagePtr contentImage() const override { return presentedImage(); }

    // --- Drawing (rendering thread). A null frame draws nothing.
    void render(std::shared_ptr<const KVVideoFrame> frame) override;
    // Uploads the frame's planes; NO when the planes do not have the frame's sizes or GL is not set up.
    bool bindTexture(const KVVideoFrame& frame);
    bool loadShaders();
    void resolveUniforms(unsigned program);
    void updateVertices();
    // The quad of the fitted picture without zoom and pan; the next frame's draw puts them back.
    void updateVertices_bak();

    // --- Zoom and pan. The view does not clamp the scale (the renderer does); the offset is kept so
    // that the picture's edges never cross the view's. None of these draws.
    double scale() const override;
    void setScale(double scale) override;
    void addScale(double factor) override;
    void constrainScale() {}
    Point offset() const override;
    void setOffset(Point offset) override;
    void addOffset(Point delta) override;
    void constrainOffset();

    // --- Conversions between view points and picture pixels.
    Point pointInContentFrame(Point viewPoint) const override;
    Point pointInRenderingView(Point picturePixel) const override;
    bool isInsideContentFrame(Point viewPoint) const override;
    double rvscale() const override;

    // The geometry as the next draw will use it.
    KVVideoGeometry geometry() const;
    std::array<float, 8> vertices() const;
    // Backing size in pixels.
    int backingWidth() const;
    int backingHeight() const;

    // The last drawn picture, read back; null before the first draw. Never waits for a draw in progress.
    ImagePtr presentedImage() const;
    uint64_t drawnFrameCount() const { return drawnFrames_.load(); }
    // Frames that held the picture already shown, at the same place: neither drawn nor read back.
    uint64_t unchangedFrameCount() const { return unchangedFrames_.load(); }
    // Called on the rendering thread after each drawn frame (tests and measurements).
    void setFrameDrawnHandler(std::function<void(const KVVideoFrame&)> handler);
    // Called on the rendering thread with each read-back picture, while the draw still holds the GL lock
    // (tests and measurements).
    void setPresentHandler(std::function<void(const ImagePtr&)> handler);
    // How long the stages of one draw took (measurements). While measured, the draw waits for GL to
    // finish before the read-back, so that the two are told apart; the sum stays what it was.
    struct DrawStages {
        double uploadMs = 0;    // the planes into their textures
        double drawMs = 0;      // clear, convert and draw the covered pixels
        double readBackMs = 0;  // the covered pixels into the presented image
    };
    void setDrawStagesHandler(std::function<void(const DrawStages&)> handler);

private:
    void commonInitialize();
    // Uploads, converts with the shader and reads back `area`; under glMutex_. False when nothing was drawn.
    bool drawWithShader(const std::shared_ptr<const KVVideoFrame>& frame,
                        const std::array<float, 8>& vertices, int width, int height,
                        const platform::gl::PixelRect& area,
                        const std::function<void(const DrawStages&)>& stagesHandler);
    void deleteGLObjects();
    // After a present: the tree redraws the view on the main thread.
    void scheduleDisplay();

    // GL objects and the drawing state; under glMutex_.
    mutable std::mutex glMutex_;
    std::unique_ptr<platform::gl::GLSurface> surface_;
    unsigned framebuffer_ = 0;
    unsigned renderbuffer_ = 0;
    unsigned program_ = 0;
    int matrixUniform_ = -1;
    std::array<int, 3> samplerUniforms_{-1, -1, -1};
    std::array<unsigned, 3> textures_{0, 0, 0};
    std::pair<int, int> textureSize_{0, 0};  // the picture size the textures have storage for
    std::string setupError_;
    std::atomic<bool> setUp_{false};
    Conversion conversion_;
    std::unique_ptr<KVVideoConverter> converter_;  // the CPU conversion, when that is the one in use
    // What the last present shows; none after a failed draw.
    struct LastDrawn {
        std::shared_ptr<const KVVideoFrame> frame;
        std::array<float, 8> vertices;
        int width, height;
    };
    std::optional<LastDrawn> lastDrawn_;
    // Where the picture was when the renderbuffer was last cleared; none for storage not cleared yet.
    struct ClearedPlace {
        std::array<float, 8> vertices;
        int width, height;
        bool operator==(const ClearedPlace&) const = default;
    };
    std::optional<ClearedPlace> cleared_;

    // Geometry, zoom and pan; under geometryMutex_ (taken after glMutex_ when both are needed).
    mutable std::mutex geometryMutex_;
    KVVideoGeometry geometry_;
    Size frameSize_;  // the bounds' size, for the conversions made off the main thread
    std::array<float, 8> vertices_{-1, -1, 1, -1, -1, 1, 1, 1};
    std::weak_ptr<KVVideoRendering> renderingView_;
    std::function<void(const KVVideoFrame&)> frameDrawnHandler_;
    std::function<void(const DrawStages&)> drawStagesHandler_;

    std::atomic<uint64_t> drawnFrames_{0};
    std::atomic<uint64_t> unchangedFrames_{0};
};
