/*
 * Checks that a TextEditor configured for board fields puts its text where drawBoardField paints
 * the same value, by snapshotting two components and comparing ink bounds. It also paints every
 * kit painter onto one sheet at twice the size, writes it to a PNG in the working folder and reads
 * the file back. FieldWithEditor paints the field itself and either draws the value or leaves it
 * blank and shows the editor, so exactly one of the two puts text in the value row.
 */
#include "Canvas.h"

#include "common/ui/Kit.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrelix::ui
{
namespace
{
    using test::Canvas;
    using Glyph = void (*) (juce::Graphics&, juce::Rectangle<float>, juce::Colour);

    // A field with a text editor laid over its value box.
    struct FieldWithEditor : juce::Component
    {
        // drawValue is the inverse of editorShown, so the value text comes from only one source.
        explicit FieldWithEditor (bool editorShown) : drawValue (! editorShown)
        {
            // Uses the fonts member, which is declared before editor and so is built by the time
            // the body runs.
            configureBoardFieldEditor (editor, fonts);
            // Transparent background and outlines leave only the editor's text differing from the
            // page.
            editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
            editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
            editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
            editor.setColour (juce::TextEditor::textColourId, palette::ink);
            editor.setText ("Studio A");
            // The field drawn at y = 5 puts its value row at y 27, 20 px tall, so the editor
            // covers exactly that box.
            editor.setBounds (10, 27, 250, 20);
            addChildComponent (editor);
            editor.setVisible (editorShown);
            setSize (300, 60);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (palette::page);
            // With the editor shown, the value is passed empty so only the editor's text shows.
            drawBoardField (g, fonts, 10, 5, 250, "Name", drawValue ? "Studio A" : "", false, false, palette::ink, false);
        }

        Fonts fonts;
        juce::TextEditor editor;
        bool drawValue;
    };

    juce::Rectangle<int> valueInk (FieldWithEditor& field)
    {
        Canvas canvas (300, 60);
        canvas.g.drawImageAt (field.createComponentSnapshot (field.getLocalBounds()), 0, 0);
        // Rows 24..50 hold the value but exclude the caption above and the underline at row 55.
        return canvas.inkBounds ({ 0, 24, 300, 26 });
    }

    TEST (BoardFieldEditor, TextLandsWhereTheFieldDrawsItsValue)
    {
        FieldWithEditor drawn (false), edited (true);
        const auto drawnInk = valueInk (drawn);
        const auto editedInk = valueInk (edited);
        ASSERT_FALSE (drawnInk.isEmpty());
        ASSERT_FALSE (editedInk.isEmpty());
        // Position must agree within 1 px and width within 2 px.
        EXPECT_NEAR (editedInk.getX(), drawnInk.getX(), 1);
        EXPECT_NEAR (editedInk.getY(), drawnInk.getY(), 1);
        EXPECT_NEAR (editedInk.getBottom(), drawnInk.getBottom(), 1);
        EXPECT_NEAR (editedInk.getWidth(), drawnInk.getWidth(), 2);
    }

    // Every painter on one sheet at twice the size, written to kit-widgets.png
    // in the working folder for a person to look at.
    void paintSheet (juce::Graphics& g, const Fonts& fonts)
    {
        g.fillAll (palette::page);
        drawBoardWordmark (g, fonts, { 0, 0, 460, 40 }, 8, 18, 30);

        float x = 16;
        for (const auto kind : { ButtonKind::Primary, ButtonKind::Danger, ButtonKind::Secondary })
            x = drawBoardButton (g, fonts, x, 50, kind == ButtonKind::Primary ? "Go Live" : kind == ButtonKind::Danger ? "Stop"
                                                                                                                       : "Copy link",
                                 kind, false, kind == ButtonKind::Primary, kind == ButtonKind::Secondary ? palette::inkValue : palette::ink)
                    .getRight()
                + 10;
        drawButton (g, fonts, { 16, 100, 130, 34 }, ButtonKind::Secondary, true, "Sign In", palette::blueText, 9, false);
        drawButton (g, fonts, { 156, 100, 130, 34 }, ButtonKind::Primary, true, "Upload", palette::ink, 17, false);

        // The second field is placed 8 px below the bottom returned for the first.
        float y = drawBoardField (g, fonts, 16, 146, 260, "Sender name", "Studio A", false, true, palette::inkValue, true);
        drawBoardField (g, fonts, 16, y + 8, 260, {}, "A value far too long to fit in the field, so it ends in an ellipsis", true, false,
                        palette::inkValue, false);

        std::vector<float> levels (512);
        // A product of two sines keeps every level within 0.5 ± 0.45, so the well never reaches
        // zero or full height.
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = 0.5f + 0.45f * std::sin (float (i) * 0.05f) * std::sin (float (i) * 0.011f);
        drawBoardWell (g, { 16, 250, 428, 64 }, levels.data(), int (levels.size()), WellMode::Active);
        drawMeterRow (g, fonts, { 40, 326, 400, 6 }, "L", 0.62f, 0.8f);
        drawMeterRow (g, fonts, { 40, 342, 400, 6 }, "R", 0.002f, 0.0f);

        const Glyph glyphs[] = { glyphPencil, glyphCheck, glyphCopy, glyphShare, glyphChevron, glyphSignOut };
        x = 16;
        // Six 24 px glyph boxes 32 px apart leave x at 16 + 6 * 32 = 208 for the avatar and
        // picture that follow.
        for (auto glyph : glyphs)
        {
            glyph (g, { x, 360, 24, 24 }, palette::ink);
            x += 32;
        }
        drawBoardAvatar (g, fonts, { x + 4, 362, 20, 20 }, "M");
        juce::Image picture (juce::Image::RGB, 40, 40, false);
        picture.clear ({ 0, 0, 20, 40 }, juce::Colours::orange);
        picture.clear ({ 20, 0, 20, 40 }, palette::blue);
        drawAvatarPicture (g, { x + 36, 358, 28, 28 }, picture);
    }

    TEST (KitSheet, PaintsEveryWidgetToALookablePng)
    {
        const Fonts fonts;
        // 920 x 800 is the 460 x 400 sheet at the scale of 2 applied below.
        juce::Image sheet (juce::Image::ARGB, 920, 800, true);
        {
            // The Graphics lives in its own scope so it is destroyed before the image is written
            // out.
            juce::Graphics g (sheet);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            paintSheet (g, fonts);
        }
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("kit-widgets.png");
        // juce::FileOutputStream writes at the end of an existing file, so a file left by an
        // earlier run is removed first.
        file.deleteFile();
        {
            // Closing the stream at the end of this scope flushes the PNG before it is loaded
            // back.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat png;
            ASSERT_TRUE (png.writeImageToStream (sheet, out));
        }
        const auto readBack = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (readBack.isValid());
        EXPECT_EQ (readBack.getBounds(), sheet.getBounds());
        // The primary board button's body at (16 + 4, 50 + 19) on the sheet.
        EXPECT_EQ (readBack.getPixelAt (40, 138).getARGB(), palette::blue.getARGB());
    }
} // namespace
} // namespace kestrelix::ui
