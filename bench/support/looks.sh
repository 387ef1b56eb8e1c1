# The look table names by index, for the measuring scripts (source this file).
look_names=("" fuji kodak cinematic cross_process powerful_toning boost_shadows contrast turquoise_tint vintage
            bright_light blue_tint city_film candle_light sun_shine warm_light dusty_light purple_shadow saturation
            colorful color_matte green_haze matte night_from_day "b&w_1" "b&w_2" "b&w_3" "b&w_4")
