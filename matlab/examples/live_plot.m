function live_plot(varargin)
%LIVE_PLOT  Scrolling traces of four continuous channels, live.
%   live_plot() connects through a router on this computer (straight to the
%   acquisition server when no router answers), opens CSC1 to CSC4 and
%   shows their last two seconds, redrawn about 20 times a second, until the
%   figure is closed.
%
%   Options, as name-value pairs:
%     'Host'      the router's or server's computer ('127.0.0.1')
%     'Router'    connect to a router's port (true)
%     'Channels'  the continuous channels to show ({'CSC1', ..., 'CSC4'})
%     'Window'    seconds shown (2)
%     'Seconds'   stop after this long (Inf; 3 with 'Save')
%     'Save'      a PNG file: gather for 'Seconds' without showing a window,
%                 then draw the traces into that file (no display needed;
%                 Octave draws through gnuplot then)
%
%   Examples:
%     live_plot('Host', 'acq-pc', 'Channels', {'CSC5', 'CSC6', 'CSC7', 'CSC8'})
%     live_plot('Save', 'traces.png')
%
%   See also plenvar.Client.

    opts = struct('Host', '127.0.0.1', 'Router', true, 'Channels', {{'CSC1', 'CSC2', 'CSC3', 'CSC4'}}, ...
        'Window', 2, 'Seconds', Inf, 'Save', '');
    opts = plenvar.Client.options(opts, varargin);
    saving = ~isempty(opts.Save);
    if saving && isinf(opts.Seconds)
        opts.Seconds = 3;
    end
    channels = opts.Channels;

    client = plenvar.Client(opts.Host, 'Router', opts.Router);
    closer = onCleanup(@() client.close());
    client.open(channels{:}, 'Seconds', opts.Window + 5);
    traces = cell(size(channels));
    for i = 1:numel(channels)
        traces{i} = struct('t', zeros(0, 1), 'x', zeros(0, 1, 'int16'), ...
            'keep', round(opts.Window * client.samplingFrequency(channels{i})));
    end

    [figure_, lines] = make_figure(channels, opts, saving);
    started = tic;
    while toc(started) < opts.Seconds && (saving || ishandle(figure_))
        for i = 1:numel(channels)
            [t_us, x] = client.continuous(channels{i});
            traces{i} = append(traces{i}, t_us, x);
        end
        if ~saving
            draw(lines, traces, opts.Window);
            drawnow;
        end
        pause(0.05);
    end
    if saving
        draw(lines, traces, opts.Window);
        print(figure_, opts.Save, png_driver());
        fprintf('live_plot: %s written (%s)\n', opts.Save, strjoin(channels, ', '));
        close(figure_);
    end
end

% The newest samples of a channel, at most trace.keep of them.
function trace = append(trace, t_us, x)
    trace.t = [trace.t; t_us];
    trace.x = [trace.x; x];
    first = max(1, numel(trace.t) - trace.keep + 1);
    trace.t = trace.t(first:end);
    trace.x = trace.x(first:end);
end

% Each trace against seconds before the newest sample of all channels.
function draw(lines, traces, window)
    newest = max(cellfun(@(trace) max([trace.t; -Inf]), traces));
    for i = 1:numel(traces)
        set(lines(i), 'XData', (traces{i}.t - newest) / 1e6, 'YData', double(traces{i}.x));
    end
    set(get(lines(1), 'Parent'), 'XLim', [-window 0]);
end

function [figure_, lines] = make_figure(channels, opts, saving)
    if saving
        use_toolkit_without_display();
        figure_ = figure('Visible', 'off', 'Position', [100 100 900 600]);
    else
        figure_ = figure('Name', sprintf('plenvar: %s', opts.Host), 'NumberTitle', 'off');
    end
    lines = zeros(size(channels));
    for i = 1:numel(channels)
        axes_ = subplot(numel(channels), 1, i);
        lines(i) = plot(axes_, NaN, NaN);
        set(axes_, 'XLim', [-opts.Window 0]);
        ylabel(axes_, channels{i});
    end
    title(get(lines(1), 'Parent'), sprintf('%s, last %g s', opts.Host, opts.Window));
    xlabel(get(lines(end), 'Parent'), 'seconds');
end

% Octave draws invisible figures through gnuplot where no window system
% runs (octave-cli, or no display); MATLAB needs nothing.
function use_toolkit_without_display()
    if exist('OCTAVE_VERSION', 'builtin') == 0
        return;
    end
    toolkits = available_graphics_toolkits();
    if ~any(strcmp(toolkits, 'qt')) && ~any(strcmp(toolkits, 'fltk'))
        if ~any(strcmp(toolkits, 'gnuplot'))
            error('plenvar:noGraphics', 'Octave has no graphics here: install gnuplot (Debian: gnuplot-nox)');
        end
        warning('off', 'Octave:gnuplot-graphics');
        warning('off', 'print:nogs');  % gnuplot writes the PNG itself
        graphics_toolkit('gnuplot');
    end
end

function driver = png_driver()
    driver = '-dpng';
    if exist('OCTAVE_VERSION', 'builtin') ~= 0 && strcmp(graphics_toolkit(), 'gnuplot')
        driver = '-dpngcairo';  % gnuplot's own, no Ghostscript needed
    end
end
