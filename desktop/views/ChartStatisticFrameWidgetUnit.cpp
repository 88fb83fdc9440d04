/*
 * Puts a TChartStatisticFrame on screen: a tool bar with popup menus above a plot that turns mouse
 * and wheel input into calls on the frame. The frame holds the state, and the widgets are
 * refreshed from it after each guarded command and on idle passes. The period travels both ways,
 * through ReadPeriod into the frame and WritePeriod back to the edits, which is why the latter
 * blocks signals. Both classes keep references to the frame, so it has to outlive them.
 */
#include "desktop/views/ChartStatisticFrameWidgetUnit.h"

#include <QActionGroup>
#include <QDateEdit>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <mutex>

#include "acquisition/StatisticQueryUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "views/ChartRendererUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"

namespace varno {

namespace {

using TOption = TChartStatisticFrame::TOption;

// Keeps the date and drops the time of day, so RefreshFromFrame can compare the result directly
// with a date edit.
QDate QDateOf(TDateTime value) {
    const TDateTimeParts parts = DecodeDateTime(value);
    return QDate(parts.Year, parts.Month, parts.Day);
}

// Precision ends at whole seconds, the same as the HH:mm:ss edits. A fraction of a second in the
// frame's value thus does not count as a difference in RefreshFromFrame.
QTime QTimeOf(TDateTime value) {
    const TDateTimeParts parts = DecodeDateTime(value);
    return QTime(parts.Hour, parts.Minute, parts.Second);
}

TDateTime DateOf(const QDate& date) {
    TDateTimeParts parts;
    parts.Year = date.year();
    parts.Month = date.month();
    parts.Day = date.day();
    return EncodeDateTime(parts);
}

// A time of day without a date: the frame keeps the date and time of each end of the period in
// separate fields.
TDateTime TimeOf(const QTime& time) { return EncodeTime(time.hour(), time.minute(), time.second()); }

// Prefix of the keys below, without the "Widget" of the C++ class: "TChartStatisticFrame" +
// "UpdateSpeedButton" + "Hint". The object names given in the constructor must match the middle
// part.
constexpr const char* CPrefix = "TChartStatisticFrame";

// Menu items whose captions carry current values, such as the export size, have no entry here,
// because their text is set each time their menu opens.
void RegisterChartStatisticFrameWidgetStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TChartStatisticFrameUpdateSpeedButtonHint", "Update chart"},
            {"TChartStatisticFrameAutoUpdateModeSpeedButtonHint", "Autoupdate mode"},
            {"TChartStatisticFrameDataBackwardSpeedButtonHint", "Previous period"},
            {"TChartStatisticFrameDataForwardSpeedButtonHint", "Next period"},
            {"TChartStatisticFrameStartTimeTimeEditHint", "Period start time"},
            {"TChartStatisticFrameStartDateDateEditHint", "Period start date"},
            {"TChartStatisticFrameEndTimeTimeEditHint", "Period end time"},
            {"TChartStatisticFrameEndDateDateEditHint", "Period end date"},
            {"TChartStatisticFrameAddSeriesSpeedButtonHint", "Add series"},
            {"TChartStatisticFrameRemoveSeriesSpeedButtonHint", "Remove series"},
            {"TChartStatisticFrameColorsSpeedButtonHint", "Series colors"},
            {"TChartStatisticFrameOrderSpeedButtonHint", "Series order"},
            {"TChartStatisticFrameStatisticViewsSettingsSpeedButtonHint", "Calculated views settings"},
            {"TChartStatisticFrameSettingsSpeedButtonHint", "Settings"},
            {"TChartStatisticFrameSaveChartSpeedButtonHint", "Save chart"},
            {"TChartStatisticFrameAutoreportSpeedButtonHint", "Automatic report"},
            {"TChartStatisticFrameParameterMenuItemText", "Parameter"},
            {"TChartStatisticFrameStatisticViewMenuItemText", "Calculated view"},
            {"TChartStatisticFrameShowThresholdsMenuItemText", "Threshold lines"},
            {"TChartStatisticFrameShowMinMaxMenuItemText", "Minimum and maximum lines"},
            {"TChartStatisticFrameShowLabelsMenuItemText", "Series labels"},
            {"TChartStatisticFrameSkipNullsMenuItemText", "Do not show errors"},
            {"TChartStatisticFrameDataTypeMenuItemText", "Data type"},
            {"TChartStatisticFrameRealTimeDataMenuItemText", "Received from real time polls"},
            {"TChartStatisticFrameAutomaticStatisticDataMenuItemText",
             "Downloaded from device memory (automatic archive)"},
            {"TChartStatisticFrameManualStatisticDataMenuItemText", "Downloaded from device memory (manual archive)"},
            {"TChartStatisticFrameYBoundariesMenuItemText", "Y-axis boundaries"},
            {"TChartStatisticFrameYBoundariesAutomaticMenuItemText", "Automatic"},
            {"TChartStatisticFrameYBoundariesManualMenuItemText", "Manual..."},
            {"TChartStatisticFrameRelativeDateTimeMenuItemText", "Relative time"},
            {"TChartStatisticFrameVerticalLineMenuItemText", "Marker line"},
            {"TChartStatisticFrameCommentMenuItemText", "Comment..."},
            {"TChartStatisticFrameSaveChartJpgMenuItemText", "Save as JPG..."},
            {"TChartStatisticFrameSaveChartPngMenuItemText", "Save as PNG..."},
            {"TChartStatisticFrameSaveChartPdfMenuItemText", "Save as PDF..."},
        });
    });
}

}  // namespace

// The chart itself: drawn by the renderer at the widget's size; the mouse moves the marker,
// the legend's boxes switch lines, the wheel zooms the time axis without panning.
class TChartArea : public QWidget {
public:
    // The owner is also the Qt parent and destroys this widget, so the reference to it stays valid
    // while events arrive.
    TChartArea(TChartStatisticFrame& frame, TChartStatisticFrameWidget& owner)
        : QWidget(&owner), FFrame(frame), FOwner(owner) {
        setObjectName("Chart");
        // Without tracking, Qt reports moves only while a button is held, and the marker would not
        // follow a free cursor.
        setMouseTracking(true);
        setMinimumSize(200, 150);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        RenderChart(FFrame.Chart(), painter, width(), height());
    }
    // The position goes to the frame even with the marker off; the repaint, the costly part, is
    // made only when the marker is shown.
    void mouseMoveEvent(QMouseEvent* event) override {
        Guarded(this, [&] {
            FFrame.ChartMouseMove(event->position().x());
            if (FFrame.VerticalLine) update();
        });
    }
    void leaveEvent(QEvent*) override {
        Guarded(this, [&] {
            FFrame.ChartMouseLeave();
            update();
        });
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A click ends a zoom that is still moving, where it is.
        if (FZoom) FZoom->stop();
        const QPoint p = event->position().toPoint();
        // Works with any button, so a right click on a legend box switches its line and does not
        // undo the zoom. The series pointer is taken out first and the method returns right after
        // the call, so the loop does not go on over LegendItems once the frame has acted.
        for (const auto& item : FFrame.Chart().LegendItems)
            if (item.Box.Contains(p.x(), p.y())) {
                TChartSeries* series = item.Series;
                Guarded(this, [&] { FFrame.ChartClickLegend(series, !series->Active); });
                // Called directly, since clicks here do not pass through the owner's Guard, which
                // would otherwise refresh the tool bar.
                FOwner.RefreshFromFrame();
                return;
            }
        if (event->button() == Qt::RightButton) {
            // The right button undoes a zoom.
            FFrame.Chart().UndoZoom();
            Guarded(this, [&] { FFrame.UpdatePresentation(); });
            update();
        }
    }
    // The wheel zooms the time axis in a short animation; a turn while one runs zooms further
    // from where that one was heading, starting from where the axis is now.
    void wheelEvent(QWheelEvent* event) override {
        // Accepted before the early returns, so that a turn which zooms nothing is not passed on
        // to a parent widget either.
        event->accept();
        TChart& chart = FFrame.Chart();
        // An axis without a length in pixels cannot map the cursor to a value, and a purely
        // horizontal turn has a y delta of 0.
        if (chart.BottomAxis.ISize() <= 0 || event->angleDelta().y() == 0) return;
        // The axis value under the cursor is the fixed point of the zoom: both ends move towards
        // or away from it.
        const double x = chart.BottomXOfPixel(event->position().x());
        // The factors are reciprocal, 0.8 * 1.25 = 1, so a turn in and a turn out at the same
        // place cancel. With an axis of 0 to 100 and the cursor at 25, zooming in gives 5 to 85,
        // and zooming out again gives 0 to 100.
        const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
        // While an animation runs, the new range builds on its target, so two quick turns in give
        // 0.8 * 0.8 = 0.64 of the original width, however far the first had come.
        const bool moving = FZoom && FZoom->state() == QAbstractAnimation::Running;
        const double baseMinimum = moving ? FToMinimum : chart.BottomAxis.Minimum;
        const double baseMaximum = moving ? FToMaximum : chart.BottomAxis.Maximum;
        const double minimum = x - (x - baseMinimum) * factor;
        const double maximum = x + (baseMaximum - x) * factor;
        // Written as a negation so that a NaN in either end is refused too, along with a range
        // that has shrunk to nothing.
        if (!(maximum > minimum)) return;
        // Created at the first turn and reused afterwards. It runs from 0 to 1 as a share of the
        // way, because two values, both ends of the axis, have to move together.
        if (!FZoom) {
            FZoom = new QVariantAnimation(this);
            FZoom->setDuration(CZoomDuration);
            FZoom->setEasingCurve(QEasingCurve::OutCubic);
            FZoom->setStartValue(0.0);
            FZoom->setEndValue(1.0);
            connect(FZoom, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                const double t = value.toDouble();
                // Moves both ends in a straight line: at t = 0.5 each is halfway from its start to
                // its target.
                FFrame.Chart().Zoom(FFromMinimum + (FToMinimum - FFromMinimum) * t,
                                    FFromMaximum + (FToMaximum - FFromMaximum) * t);
                // The marker's points belong to the previous axis range and have to be calculated
                // again at each step.
                Guarded(this, [&] { FFrame.UpdateVerticalLinePoints(); });
                update();
            });
        }
        // Stopped before the four values change because the handler above reads them, and because
        // start() has no effect on an animation that is still running.
        FZoom->stop();
        // The start is the range on screen now, possibly in the middle of the last zoom, so the
        // plot does not jump.
        FFromMinimum = chart.BottomAxis.Minimum;
        FFromMaximum = chart.BottomAxis.Maximum;
        FToMinimum = minimum;
        FToMaximum = maximum;
        FZoom->start();
    }

public:
    static constexpr int CZoomDuration = 150;
    // Null until the first zoom; mousePressEvent tests for that.
    QVariantAnimation* FZoom = nullptr;

private:
    double FFromMinimum = 0, FFromMaximum = 0, FToMinimum = 0, FToMaximum = 0;
    TChartStatisticFrame& FFrame;
    TChartStatisticFrameWidget& FOwner;
};

// Registers the strings, builds the widgets and menus, then connects the idle handler and
// translates. Commands are connected through Guard, so each one ends with the widgets showing the
// frame's real state.
TChartStatisticFrameWidget::TChartStatisticFrameWidget(TChartStatisticFrame& frame, QWidget* parent)
    : TAttachableFrameWidget(frame, parent), FChart(frame) {
    RegisterChartStatisticFrameWidgetStrings();
    auto* layout = NewViewLayout(MainLayout(), 0);
    auto* toolBar = new QToolBar(MainLayout());
    toolBar->setObjectName("ToolBar");
    toolBar->setIconSize(QSize(20, 20));
    layout->addWidget(toolBar);
    FArea = new TChartArea(frame, *this);
    layout->addWidget(FArea, 1);
    // A child of the plot, so its geometry is given in the plot's own coordinates.
    FHint = new QLabel(FArea);
    FHint->setObjectName("EmptyChartHintLabel");
    FHint->setAlignment(Qt::AlignCenter);
    FHint->setWordWrap(true);
    // The label covers the plot while it is shown; with this attribute, moves, clicks and wheel
    // turns still reach the plot underneath.
    FHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    FHint->hide();

    QStyle* s = style();
    // Keeps the action returned by addWidget beside the button: visibility is set on that action,
    // and RefreshFromFrame asks it whether the add button is shown.
    auto add = [&](QToolButton*& button, const char* name, const char* hint, QIcon icon) {
        button = AddButton(name, QString::fromUtf8(hint), icon);
        FToolBarActions[button] = toolBar->addWidget(button);
    };
    add(FUpdate, "UpdateSpeedButton", "Обновить", s->standardIcon(QStyle::SP_BrowserReload));
    add(FAutoUpdate, "AutoUpdateModeSpeedButton", "Режим автообновления", s->standardIcon(QStyle::SP_MediaPlay));
    FAutoUpdate->setCheckable(true);
    add(FBackward, "DataBackwardSpeedButton", "Предыдущий период", s->standardIcon(QStyle::SP_ArrowLeft));
    add(FForward, "DataForwardSpeedButton", "Следующий период", s->standardIcon(QStyle::SP_ArrowRight));
    auto timeEdit = [&](QTimeEdit*& edit, const char* name) {
        edit = new QTimeEdit(toolBar);
        edit->setObjectName(name);
        edit->setDisplayFormat("HH:mm:ss");
        toolBar->addWidget(edit);
    };
    auto dateEdit = [&](QDateEdit*& edit, const char* name) {
        edit = new QDateEdit(toolBar);
        edit->setObjectName(name);
        edit->setDisplayFormat("dd.MM.yyyy");
        edit->setCalendarPopup(true);
        toolBar->addWidget(edit);
    };
    timeEdit(FStartTime, "StartTimeTimeEdit");
    dateEdit(FStartDate, "StartDateDateEdit");
    timeEdit(FEndTime, "EndTimeTimeEdit");
    dateEdit(FEndDate, "EndDateDateEdit");
    add(FAddSeries, "AddSeriesSpeedButton", "Добавить линию", s->standardIcon(QStyle::SP_FileDialogNewFolder));
    add(FRemoveSeries, "RemoveSeriesSpeedButton", "Удалить линию", s->standardIcon(QStyle::SP_TrashIcon));
    add(FColors, "ColorsSpeedButton", "Цвета линий", s->standardIcon(QStyle::SP_DesktopIcon));
    add(FOrder, "OrderSpeedButton", "Порядок линий", s->standardIcon(QStyle::SP_ArrowDown));
    add(FViewsSettings, "StatisticViewsSettingsSpeedButton", "Вычисляемые представления",
        s->standardIcon(QStyle::SP_FileDialogDetailedView));
    add(FSettings, "SettingsSpeedButton", "Настройки", s->standardIcon(QStyle::SP_FileDialogContentsView));
    add(FSave, "SaveChartSpeedButton", "Сохранить график", s->standardIcon(QStyle::SP_DialogSaveButton));
    add(FAutoreport, "AutoreportSpeedButton", "Автоматический отчёт", s->standardIcon(QStyle::SP_FileIcon));
    // Must come before the first ReadPeriod, which copies all four edits into the frame and would
    // replace the period with the edits' initial values.
    WritePeriod();

    // A button whose dialogs are not in the program stays hidden (adding lines then happens
    // through the device lists). A tool bar shows its buttons through their actions.
    const TViewDialogRunners& runners = ViewDialogRunners();
    // Decided once, when the widget is built: a persistent frame and at least one of the two
    // dialogs. Which of the two entries appears is decided at each click.
    FToolBarActions[FAddSeries]->setVisible(frame.Persistent() &&
                                            (bool(runners.SelectParameters) || bool(runners.ShowAddStatisticViewChart)));
    FToolBarActions[FViewsSettings]->setVisible(frame.Persistent() && bool(runners.ShowStatisticViewChartSettings));
    FAddMenu = NewPopupMenu(this, "AddSeriesPopupMenu");
    AddCommandItem(*FAddMenu, "ParameterMenuItem", "Параметр", [this] {
        // Checked here as well as on the button, since time passes between opening the menu and
        // choosing the item.
        FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
        std::vector<TParameter*> parameters;
        const auto& run = ViewDialogRunners().SelectParameters;
        // A false result means the selection was cancelled, and the chart stays as it is.
        if (run && run(parameters)) FChart.AddParameters(parameters);
    });
    AddCommandItem(*FAddMenu, "StatisticViewMenuItem", "Вычисляемое представление", [this] {
        FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
        const auto& run = ViewDialogRunners().ShowAddStatisticViewChart;
        if (!run) return;
        // A null pointer means cancelled. Otherwise the new view is handed over and the chart
        // becomes its owner.
        if (std::unique_ptr<TStatisticViewChart> view = run(FChart.AttachedParameters()))
            FChart.AddStatisticView(std::move(view));
    });
    connect(FAddSeries, &QToolButton::clicked, this, [this] {
        Guard([this] {
            FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
            const TViewDialogRunners& now = ViewDialogRunners();
            // The names must be those given to AddCommandItem above, because findChild returns
            // null for an unknown name and the result is used without a test.
            FAddMenu->findChild<QAction*>("ParameterMenuItem")->setVisible(bool(now.SelectParameters));
            FAddMenu->findChild<QAction*>("StatisticViewMenuItem")->setVisible(bool(now.ShowAddStatisticViewChart));
            FAddMenu->popup(QCursor::pos());
        });
    });
    FViewsMenu = NewPopupMenu(this, "StatisticViewsSettingsPopupMenu");
    connect(FViewsSettings, &QToolButton::clicked, this, [this] {
        Guard([this] {
            FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
            // Filled again at each click, as views can be added, removed or renamed. Clearing also
            // drops the old actions together with the view pointers they captured.
            FViewsMenu->clear();
            for (const auto& owned : FChart.StatisticViews()) {
                TStatisticViewChart* view = owned.get();
                // The raw pointer is good for as long as the chart owns the view; the action
                // holding it lasts until the next refill.
                connect(FViewsMenu->addAction(QStr(view->Caption)), &QAction::triggered, this, [this, view] {
                    Guard([this, view] {
                        const auto& run = ViewDialogRunners().ShowStatisticViewChartSettings;
                        // The dialog edits the view in place, so the chart is told afterwards, and
                        // only when the dialog was confirmed.
                        if (run && run(*view, FChart.AttachedParameters())) FChart.StatisticViewSettingsChanged(view);
                    });
                });
            }
            FViewsMenu->popup(QCursor::pos());
        });
    });
    FToolBarActions[FAutoreport]->setVisible(frame.Persistent() && bool(ViewDialogRunners().ShowAutoreportSettings));
    connect(FAutoreport, &QToolButton::clicked, this, [this] {
        Guard([this] {
            FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
            // The callback passes the edited report settings on to the chart.
            EditAutoreport(FChart.AutoreportChart(), [this] { FChart.AutoreportSettingsChanged(); });
        });
    });
    FToolBarActions[FRemoveSeries]->setVisible(frame.Persistent());

    connect(FUpdate, &QToolButton::clicked, this, [this] {
        Guard([this] {
            // Takes the period as the edits show it at this moment, so the update uses what the
            // user sees.
            ReadPeriod();
            FChart.UpdateSpeedButtonClick();
        });
    });
    // Uses clicked rather than toggled: RefreshFromFrame calls setChecked, which sends toggled and
    // would feed the mode back as a new command. If the frame ends up in another mode than asked,
    // that same refresh puts the button right.
    connect(FAutoUpdate, &QToolButton::clicked, this, [this](bool on) {
        Guard([this, on] { FChart.SetAutoUpdateMode(on); });
    });
    // The three steps depend on their order: the shown period goes in, the frame shifts it and
    // loads the data, and the result is written back to the edits. The forward button works the
    // same way.
    connect(FBackward, &QToolButton::clicked, this, [this] {
        Guard([this] {
            ReadPeriod();
            FChart.DataBackward();
            WritePeriod();
        });
    });
    connect(FForward, &QToolButton::clicked, this, [this] {
        Guard([this] {
            ReadPeriod();
            FChart.DataForward();
            WritePeriod();
        });
    });
    // Typed dates reach the frame at once. This does not load data; that waits for one of the
    // buttons.
    for (QDateTimeEdit* edit : std::initializer_list<QDateTimeEdit*>{FStartTime, FStartDate, FEndTime, FEndDate})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] { ReadPeriod(); });

    FRemoveMenu = NewPopupMenu(this, "RemoveSeriesPopupMenu");
    FColorMenu = NewPopupMenu(this, "SeriesColorPopupMenu");
    // Shared by the remove and colour menus. Both are refilled just before they open, so they list
    // the lines the chart has now. The inner lambda may capture by reference because Guard runs it
    // before returning.
    auto popup = [this](QToolButton* button, QMenu* menu, TUserPermission permission) {
        connect(button, &QToolButton::clicked, this, [this, menu, permission] {
            Guard([&] {
                FChart.AssertPermissionAndObjectIfPersistent(permission);
                FillSeriesMenus();
                menu->popup(QCursor::pos());
            });
        });
    };
    popup(FRemoveSeries, FRemoveMenu, TUserPermission::upEditCharts);
    popup(FColors, FColorMenu, TUserPermission::upEditCharts);
    connect(FOrder, &QToolButton::clicked, this, [this] {
        Guard([this] {
            FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
            std::vector<std::pair<void*, std::string>> list;
            auto& series = FChart.Chart().Series;
            // Each line's index travels in the list's pointer field and is never dereferenced;
            // titles may repeat, so they could not identify a line.
            for (size_t i = 0; i < series.size(); ++i) list.emplace_back(reinterpret_cast<void*>(i), series[i]->Title);
            if (!ReorderList(_RSSeriesOrder(), list)) return;
            std::vector<size_t> order;
            // Gives the old index for each new place: lines A, B, C rearranged as C, A, B yield 2,
            // 0, 1.
            for (const auto& item : list) order.push_back(reinterpret_cast<size_t>(item.first));
            FChart.SetSeriesOrder(order);
        });
    });

    FSettingsMenu = NewPopupMenu(this, "SettingsPopupMenu");
    AddCheck(FSettingsMenu, "ShowThresholdsMenuItem", "Линии пороговых значений", int(TOption::ShowThresholds));
    AddCheck(FSettingsMenu, "ShowMinMaxMenuItem", "Линии максимальных и минимальных значений", int(TOption::ShowMinMax));
    AddCheck(FSettingsMenu, "ShowLabelsMenuItem", "Подписи линий", int(TOption::ShowLabels));
    AddCheck(FSettingsMenu, "SkipNullsMenuItem", "Не отображать ошибки", int(TOption::SkipNulls));
    QMenu* types = FSettingsMenu->addMenu(QStringLiteral("Тип данных"));
    types->setObjectName("DataTypeMenuItem");
    AddCheck(types, "RealTimeDataMenuItem", "Данные реального времени", int(TOption::RealTimeData));
    AddCheck(types, "AutomaticStatisticDataMenuItem", "Автоматическая статистика", int(TOption::AutomaticStatisticData));
    AddCheck(types, "ManualStatisticDataMenuItem", "Ручная статистика", int(TOption::ManualStatisticData));
    QMenu* bounds = FSettingsMenu->addMenu(QStringLiteral("Границы по оси Y"));
    bounds->setObjectName("YBoundariesMenuItem");
    // The group is exclusive, so checking one of the two modes unchecks the other.
    auto* group = new QActionGroup(this);
    FYAutomatic = bounds->addAction(QStringLiteral("Автоматические"));
    FYAutomatic->setObjectName("YBoundariesAutomaticMenuItem");
    FYManual = bounds->addAction(QStringLiteral("Фиксированные..."));
    FYManual->setObjectName("YBoundariesManualMenuItem");
    for (QAction* a : {FYAutomatic, FYManual}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    connect(FYAutomatic, &QAction::triggered, this, [this] { Guard([this] { FChart.SetYBoundariesAutomatic(); }); });
    connect(FYManual, &QAction::triggered, this, [this] {
        Guard([this] {
            // The dialog works on copies, and the boundaries change only when it is confirmed.
            // After a cancel the clicked item may still carry a mark; it is set from the frame the
            // next time the menu opens.
            double minimum = FChart.YMinBoundary, maximum = FChart.YMaxBoundary;
            if (InputYBoundaries(minimum, maximum, FChart.MaxDecimal())) FChart.SetYBoundariesManual(minimum, maximum);
        });
    });
    AddCheck(FSettingsMenu, "RelativeDateTimeMenuItem", "Относительное время", int(TOption::RelativeDateTime));
    AddCheck(FSettingsMenu, "VerticalLineMenuItem", "Вертикальная линия", int(TOption::VerticalLine));
    FSettingsMenu->addSeparator();
    // Created without text: the caption contains the current span and is written when the menu
    // opens.
    FSlidingFrame = FSettingsMenu->addAction(QString());
    FSlidingFrame->setObjectName("AutoupdateSlidingFrameMenuItem");
    connect(FSlidingFrame, &QAction::triggered, this, [this] {
        Guard([this] {
            int64_t span = FChart.AutoupdateSlidingFrame;
            // A span of zero or less is ignored without a message, and the present one stays. The
            // data frame below follows the same rule.
            if (InputTimeSpan(FChart.Caption(), _RSEnterAutoupdateSlidingFrame(), span) && span > 0)
                FChart.SetAutoupdateSlidingFrame(span);
        });
    });
    FDataFrame = FSettingsMenu->addAction(QString());
    FDataFrame->setObjectName("DataFrameMenuItem");
    connect(FDataFrame, &QAction::triggered, this, [this] {
        Guard([this] {
            int64_t span = FChart.DataFrame;
            if (InputTimeSpan(FChart.Caption(), _RSEnterDataFrame(), span) && span > 0) FChart.SetDataFrame(span);
        });
    });
    QAction* comment = FSettingsMenu->addAction(QStringLiteral("Комментарий..."));
    comment->setObjectName("CommentMenuItem");
    connect(comment, &QAction::triggered, this, [this] {
        Guard([this] {
            std::string text = FChart.Comment;
            if (UserInteraction().InputQuery(_RSChartComment(), _RSEnterChartComment(), text)) FChart.SetComment(text);
        });
    });
    // Marks and captions are read from the frame here, so changes made elsewhere or a cancelled
    // dialog cannot leave them out of date. The sliding frame can be changed only while
    // auto-update is on.
    connect(FSettingsMenu, &QMenu::aboutToShow, this, [this] {
        FSlidingFrame->setText(QStr(FChart.AutoupdateSlidingFrameText()));
        FSlidingFrame->setEnabled(FChart.AutoUpdateMode());
        FDataFrame->setText(QStr(FChart.DataFrameText()));
        for (auto& [action, option] : FChecks) action->setChecked(FChart.Option(TOption(option)));
        FYAutomatic->setChecked(FChart.YBoundariesAutomatic);
        FYManual->setChecked(FChart.YBoundariesManual);
    });
    connect(FSettings, &QToolButton::clicked, this, [this] {
        Guard([this] {
            FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
            FSettingsMenu->popup(QCursor::pos());
        });
    });

    FSaveMenu = NewPopupMenu(this, "SaveChartPopupMenu");
    struct TSaveItem {
        const char* Name;
        const char* Text;
        const char* Extension;
    };
    for (const TSaveItem& item : {TSaveItem{"SaveChartJpgMenuItem", "Сохранить как JPG...", ".jpg"},
                                  TSaveItem{"SaveChartPngMenuItem", "Сохранить как PNG...", ".png"},
                                  TSaveItem{"SaveChartPdfMenuItem", "Сохранить как PDF...", ".pdf"}}) {
        QAction* action = FSaveMenu->addAction(QString::fromUtf8(item.Text));
        action->setObjectName(item.Name);
        // Captures the pointer, not the loop's item, which is gone when the menu is used. It
        // points to a string literal and so remains valid.
        const char* extension = item.Extension;
        connect(action, &QAction::triggered, this, [this, extension] { SaveChartAs(extension); });
    }
    FSaveMenu->addSeparator();
    FWidthHeight = FSaveMenu->addAction(QString());
    FWidthHeight->setObjectName("WidthHeightMenuItem");
    connect(FWidthHeight, &QAction::triggered, this, [this] {
        Guard([this] {
            int32_t width = FChart.ExportWidth, height = FChart.ExportHeight;
            if (InputChartExportSize(width, height)) FChart.SetExportSize(width, height);
        });
    });
    // The caption shows the current export size, hence the update at each opening.
    connect(FSaveMenu, &QMenu::aboutToShow, this, [this] { FWidthHeight->setText(QStr(FChart.SaveChartPopupText())); });
    connect(FSave, &QToolButton::clicked, this, [this] {
        Guard([this] {
            // Saving asks for the right to view the chart, whereas the commands that change it ask
            // for the right to edit.
            FChart.AssertPermissionAndObjectIfPersistent(TUserPermission::upViewChartStatistic);
            FSaveMenu->popup(QCursor::pos());
        });
    });

    // The frame's idle work: enabled controls, glows and the hint follow its state. The plot is
    // repainted four times a second while shown (auto-update adds points with no event of its
    // own), not at every pass: a repaint wakes the loop for the next pass.
    TApplication::Instance().AddIdleHandler(this, [this](bool& done) {
        // The frame itself decides through done whether more idle work is waiting.
        FChart.OnIdle(done);
        // Passes false to keep this path free of plot repaints.
        RefreshFromFrame(false);
    });
    auto* repaint = new QTimer(this);
    repaint->setInterval(250);
    connect(repaint, &QTimer::timeout, this, [this] {
        if (isVisible()) FArea->update();
    });
    repaint->start();
    // Set before TranslateWidgets, which has hints of its own for these four edits and would
    // otherwise be overwritten.
    for (QDateTimeEdit* edit : std::initializer_list<QDateTimeEdit*>{FStartTime, FStartDate, FEndTime, FEndDate})
        edit->setToolTip(QString::fromUtf8(edit == FStartTime   ? "Время начала периода"
                                           : edit == FStartDate ? "Дата начала периода"
                                           : edit == FEndTime   ? "Время окончания периода"
                                                                : "Дата окончания периода"));
    // Runs after the last widget and menu item has its object name, since a name is how a
    // translation is found.
    TranslateWidgets(*this, CPrefix);
    RefreshFromFrame();
}

QToolButton* TChartStatisticFrameWidget::AddButton(const char* name, const QString& hint, QIcon icon) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setIcon(icon);
    button->setAutoRaise(true);
    return button;
}

// Connected to triggered, which comes from the user alone; setChecked in the menu's aboutToShow
// handler therefore does not toggle the option back. The pair stored in FChecks is what that
// handler goes through.
QAction* TChartStatisticFrameWidget::AddCheck(QMenu* menu, const char* name, const char* text, int option) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(name);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, option] {
        Guard([this, option] { FChart.ToggleOption(TOption(option)); });
    });
    FChecks.emplace_back(action, option);
    return action;
}

// The way for commands to reach the frame. The refresh follows a body that stopped early as well,
// for instance after a cancelled dialog, so the widgets return to what the frame holds.
void TChartStatisticFrameWidget::Guard(const std::function<void()>& body) {
    Guarded(this, body);
    RefreshFromFrame();
}

// Copies all four edits together, including those the user did not touch. They must therefore
// match the frame beforehand, which WritePeriod and RefreshFromFrame see to.
void TChartStatisticFrameWidget::ReadPeriod() {
    FChart.StartDate = DateOf(FStartDate->date());
    FChart.StartTime = TimeOf(FStartTime->time());
    FChart.EndDate = DateOf(FEndDate->date());
    FChart.EndTime = TimeOf(FEndTime->time());
}

// Signals are blocked because each setter would start ReadPeriod while the other edits are still
// old. Moving from 1-2 March to 2-3 March, setting the start date would copy the old end, 2 March,
// back over the frame's new 3 March.
void TChartStatisticFrameWidget::WritePeriod() {
    for (QDateTimeEdit* edit : std::initializer_list<QDateTimeEdit*>{FStartTime, FStartDate, FEndTime, FEndDate})
        edit->blockSignals(true);
    FStartDate->setDate(QDateOf(FChart.StartDate));
    FStartTime->setTime(QTimeOf(FChart.StartTime));
    FEndDate->setDate(QDateOf(FChart.EndDate));
    FEndTime->setTime(QTimeOf(FChart.EndTime));
    for (QDateTimeEdit* edit : std::initializer_list<QDateTimeEdit*>{FStartTime, FStartDate, FEndTime, FEndDate})
        edit->blockSignals(false);
}

// The actions hold raw series pointers, so both menus have to be rebuilt after the set of lines
// changes; the popup handlers do that at every click.
void TChartStatisticFrameWidget::FillSeriesMenus() {
    FRemoveMenu->clear();
    FColorMenu->clear();
    for (auto& owned : FChart.Chart().Series) {
        TChartSeries* series = owned.get();
        QAction* remove = FRemoveMenu->addAction(QStr(series->Title));
        connect(remove, &QAction::triggered, this, [this, series] {
            // The item goes once the click has returned.
            QTimer::singleShot(0, this, [this, series] { Guard([&] { FChart.RemoveSeries(series); }); });
        });
        QPixmap swatch(20, 12);
        // The colour is read as ARGB, so a line's transparency also shows in the swatch.
        swatch.fill(QColor::fromRgba(series->Color));
        QAction* color = FColorMenu->addAction(QIcon(swatch), QStr(series->Title));
        connect(color, &QAction::triggered, this, [this, series] {
            Guard([&] {
                // The picker works on a copy, and the line is recoloured only on a confirmed
                // choice.
                uint32_t value = series->Color;
                if (PickColor(series->Title, value)) FChart.SetSeriesColor(series, value);
            });
        });
    }
}

// The extension selects the dialog's file filter; the chart is then saved under the name the
// dialog returned. Anything other than .jpg and .png is treated as PDF.
void TChartStatisticFrameWidget::SaveChartAs(const char* extension) {
    Guard([&] {
        const std::string ext = extension;
        const std::string filter = ext == ".jpg"   ? ChartStatisticFrameUnit::_RSJPGFilesFilter()
                                   : ext == ".png" ? ChartStatisticFrameUnit::_RSPNGFilesFileter()
                                                   : _RSPDFFilesFilter();
        const std::string file = ExecuteSaveDialog(_RSChartFile(), filter, TAttachableFrame::InitialSaveDialogDirectory());
        if (file.empty()) return;
        // The function returns a reference to a shared value, so the next save dialog that uses it
        // opens in this folder. It is stored before saving and so is remembered even if writing
        // the file raises an error.
        TAttachableFrame::InitialSaveDialogDirectory() = ExtractFilePath(file);
        FChart.SaveChart(file);
        ShowMessage(_RSChartSaved());
    });
}

// The animation pointer is itself the on/off state, null meaning off. As this is called on idle
// passes, it returns at once when nothing changes; restarting the pulse each time would hold it at
// its beginning.
void TChartStatisticFrameWidget::Glow(QToolButton* button, QVariantAnimation*& animation, bool on) {
    if (on == (animation != nullptr)) return;
    if (!on) {
        animation->stop();
        // The pointer is cleared at once, so the glow can be switched on again before Qt has
        // deleted the old animation. Removing the effect from the button deletes the effect.
        animation->deleteLater();
        animation = nullptr;
        button->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsDropShadowEffect(button);
    effect->setColor(QColor(255, 140, 0));
    effect->setOffset(0, 0);
    effect->setBlurRadius(0);
    button->setGraphicsEffect(effect);
    // Pulses: 2 s up and back, for as long as it is wanted.
    animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setKeyValueAt(0.5, 18.0);
    animation->setEndValue(0.0);
    animation->setDuration(4000);
    animation->setLoopCount(-1);
    // The effect is the receiver of the connection, so Qt cuts it when the effect is deleted, and
    // the lambda cannot reach a dead object.
    connect(animation, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& value) { effect->setBlurRadius(value.toDouble()); });
    animation->start();
}

// Brings all widgets in line with the frame. It runs after each guarded command and on idle
// passes, so it must be cheap to repeat and must not cause commands of its own.
void TChartStatisticFrameWidget::RefreshFromFrame(bool repaint) {
    // A web request or an automatic report may have moved the period.
    if (FStartDate->date() != QDateOf(FChart.StartDate) || FStartTime->time() != QTimeOf(FChart.StartTime) ||
        FEndDate->date() != QDateOf(FChart.EndDate) || FEndTime->time() != QTimeOf(FChart.EndTime))
        WritePeriod();
    // Covers updating, the period, and adding, removing and ordering lines. Auto-update, colours,
    // settings, saving and the report stay usable.
    const bool manual = FChart.UpdateEnabled();
    for (QWidget* w : std::initializer_list<QWidget*>{FUpdate, FBackward, FForward, FStartTime, FStartDate, FEndTime,
                                                      FEndDate, FAddSeries, FRemoveSeries, FOrder, FViewsSettings})
        w->setEnabled(manual);
    FAutoUpdate->setChecked(FChart.AutoUpdateMode());
    // A disabled or hidden button does not glow, even when the frame asks for it.
    Glow(FUpdate, FUpdateGlow, FChart.UpdateGlow() && manual);
    Glow(FAddSeries, FAddGlow, FChart.AddSeriesGlow() && FToolBarActions[FAddSeries]->isVisible());
    const std::string& hint = FChart.HintText();
    FHint->setText(QStr(hint));
    FHint->setVisible(!hint.empty());
    if (!hint.empty()) {
        // Over the plot, along the bottom axis.
        const TChart& chart = FChart.Chart();
        // The lower limits keep the text readable when the axis is short or not laid out yet: an
        // axis of 40 pixels still gives a label 100 wide, and the height is at least 60.
        const int left = chart.BottomAxis.IStartPos, width = std::max(100, chart.BottomAxis.ISize());
        FHint->setGeometry(left, chart.PlotRect.Top, width, std::max(60, chart.PlotRect.Bottom - chart.PlotRect.Top));
    }
    if (repaint) FArea->update();
}

void TChartStatisticFrameWidget::FrameKeyDown(QKeyEvent* event) {
    // The space bar is recognised by its key code or by the character it produced, and accepted so
    // that it goes no further. Other keys are left to the base class.
    if (event->key() == Qt::Key_Space || event->text() == QStringLiteral(" ")) {
        Guard([this] { FChart.FrameKeyBlank(); });
        event->accept();
        return;
    }
    TAttachableFrameWidget::FrameKeyDown(event);
}

}  // namespace varno
