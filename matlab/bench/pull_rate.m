function pull_rate(host, seconds, repeats)
%PULL_RATE  How fast MATLAB/Octave takes continuous records, against the
%   client library's own receive rate in the same run.
%   pull_rate(HOST, SECONDS, REPEATS) opens the 16 continuous channels of the
%   server on HOST (zorlent-sim; default '127.0.0.1', 10 s, 20 repeats) and
%   pulls them in a loop for SECONDS. Prints:
%   - records per second pulled into arrays, against records per second the
%     library delivered to its callbacks in the same run (the ratio is the
%     share the loop keeps up with; what it did not take was dropped and
%     counted);
%   - the CPU time of this process (library threads and interpreter) per record;
%   - the time one pull of 10,000 continuous records (10.4 MB) takes, and one
%     continuous() of as many: median, 90th percentile and worst of REPEATS,
%     beside the time the interpreter takes to make and fill an int16 array
%     of the samples' size by itself (the floor, measured in the same run).
%   bench/pull_rate.sh starts zorlent-sim and runs this under Octave.
    if nargin < 1, host = '127.0.0.1'; end
    if nargin < 2, seconds = 10; end
    if nargin < 3, repeats = 20; end
    channels = arrayfun(@(i) sprintf('CSC%d', i), 1:16, 'UniformOutput', false);
    c = plenvar.Client(host);
    closer = onCleanup(@() c.close());
    rate(c, channels, seconds);
    cost(c, 'pull', repeats);
    cost(c, 'continuous', repeats);
end

function rate(c, channels, seconds)
    c.open(channels{:}, 'MaxRecords', 200000);
    c.pull('CSC1', 'Timeout', 1.0);
    before = cellfun(@(name) c.stats(name), channels);
    pulled = -sum([before.buffered]);  % arrived before the start
    cpu = cputime;
    started = tic;
    while toc(started) < seconds
        for i = 1:numel(channels)
            pulled = pulled + numel(c.pull(channels{i}).timestamp);
        end
        pause(0.02);
    end
    elapsed = toc(started);
    cpu = cputime - cpu;
    for i = 1:numel(channels)
        pulled = pulled + numel(c.pull(channels{i}).timestamp);
    end
    after = cellfun(@(name) c.stats(name), channels);
    received = sum([after.received] - [before.received]);
    since = sum([after.buffered]);  % came after that last pull: not records the loop missed
    printf('library delivered %10.0f records/s (%d in %.1f s)\n', received / elapsed, received, elapsed);
    printf('pulled            %10.0f records/s  ratio %.3f  dropped %d\n', pulled / elapsed, ...
        pulled / max(received - since, 1), sum([after.dropped]));
    printf('this process (library threads and interpreter): %.0f %% of one core, %.2f us per record\n', ...
        100 * cpu / elapsed, 1e6 * cpu / max(received, 1));
    c.closeStream(channels{:});
end

function cost(c, how, repeats)
    c.open('CSC1', 'MaxRecords', 10000);
    costs = zeros(repeats, 1);
    floors = zeros(repeats, 1);
    for k = 1:repeats
        while c.stats('CSC1').buffered < 10000
            pause(0.05);
        end
        started = tic;
        if strcmp(how, 'pull')
            recs = c.pull('CSC1', 'MaxRecords', 10000);
            taken = numel(recs.timestamp);
        else
            [~, x] = c.continuous('CSC1', 'MaxRecords', 10000);
            taken = numel(x) / 512;
        end
        costs(k) = toc(started) * 1e3;
        assert(taken == 10000);
        % The floor: the interpreter making and filling an array of the
        % samples' size by itself.
        started = tic;
        filled = ones(512, 10000, 'int16');  %#ok<NASGU>
        floors(k) = toc(started) * 1e3;
    end
    sorted = sort(costs);
    printf(['one %s of 10,000 records (10.4 MB): median %.2f ms, 90th percentile %.2f ms, worst %.2f ms ' ...
        'over %d; ones(512, 10000, ''int16'') median %.2f ms\n'], how, median(costs), sorted(ceil(0.9 * repeats)), ...
        max(costs), repeats, median(floors));
    c.closeStream('CSC1');
end
